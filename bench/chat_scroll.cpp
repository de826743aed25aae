// Flicking up through a chat of 10,000 messages (every tenth a photo) while older pages load:
// the 95th percentile and the longest frame time, against the same flick through a chat of 100
// messages in the same run. ratio = long chat's 95th percentile / short chat's.
// Run under xvfb-run: frame times mean little offscreen.
#include "chat_fixture.h"

#include <QGuiApplication>
#include <QQuickItem>

#include <cstdio>

namespace {

struct Frames {
    double p95 = 0;
    double longest = 0;
    int rows = 0;
};

QQuickItem* findNamed(QQuickItem* item, const QString& name)
{
    if (item->objectName() == name)
        return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = findNamed(child, name))
            return found;
    }
    return nullptr;
}

// Moves the list up by `step` pixels a frame for `frames` frames and times each frame.
Frames flick(ChatFixture& fixture, const QString& chatId, int frames, double step)
{
    fixture.shell().openChat(chatId);
    fixture.waitForFrame();
    fixture.waitForFrame();
    QQuickItem* list = findNamed(fixture.window()->contentItem(), QStringLiteral("messageList"));
    QList<double> times;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < frames; ++i) {
        const double top = list->property("originY").toDouble();
        const double y = list->property("contentY").toDouble();
        list->setProperty("contentY", std::max(top, y - step));
        const qint64 start = clock.nsecsElapsed();
        if (!fixture.waitForFrame())
            break;
        times << (clock.nsecsElapsed() - start) / 1e6;
    }
    Frames result;
    result.rows = list->property("count").toInt();
    std::sort(times.begin(), times.end());
    if (!times.isEmpty()) {
        result.p95 = times[qsizetype(times.size() * 0.95)];
        result.longest = times.last();
    }
    fixture.shell().closeChat();
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    renderOffscreenWithoutDisplay();
    QGuiApplication app(argc, argv);
    ChatFixture fixture;
    if (!fixture.start(100))
        return 1;
    const QString &longChat = fixture.longChat, &shortChat = fixture.shortChat;
    constexpr int frames = 600;
    constexpr double step = 60;
    const Frames base = flick(fixture, shortChat, frames, step);
    const Frames flicked = flick(fixture, longChat, frames, step);
    std::printf("chat of 10000: p95_ms=%.1f longest_ms=%.1f rows_loaded=%d; chat of 100: p95_ms=%.1f longest_ms=%.1f\n",
                flicked.p95, flicked.longest, flicked.rows, base.p95, base.longest);
    std::printf("goal: p95 <= 16.7 ms, ratio <= 1.2: %s\n",
                flicked.p95 <= 16.7 && flicked.p95 / base.p95 <= 1.2 ? "met" : "NOT met");
    std::printf("ratio=%.2f\n", flicked.p95 / base.p95);
    return 0;
}
