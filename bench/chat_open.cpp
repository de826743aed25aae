// The first frame of an open chat of 10,000 messages, and the memory opening it adds, against
// the same for a chat of 10 messages in the same run: opening reads one page, so it should not
// grow with the history. ratio = long chat's first frame / short chat's (medians of nine opens).
// Run under xvfb-run for a real X server; otherwise it renders offscreen.
#include "chat_fixture.h"
#include "process_memory.h"

#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    renderOffscreenWithoutDisplay();
    QGuiApplication app(argc, argv);
    ChatFixture fixture;
    if (!fixture.start(10))
        return 1;
    const QString &longChat = fixture.longChat, &shortChat = fixture.shortChat;
    // Milliseconds from asking for the chat to its first frame.
    auto open = [&fixture](const QString& chatId) {
        QElapsedTimer clock;
        clock.start();
        fixture.shell().openChat(chatId);
        if (!fixture.waitForFrame())
            return -1.0;
        const double elapsed = clock.nsecsElapsed() / 1e6;
        return elapsed;
    };
    QList<double> longTimes, shortTimes, added;
    for (int run = 0; run < 9; ++run) {
        fixture.shell().closeChat();
        fixture.waitForFrame();
        shortTimes << open(shortChat);
        fixture.shell().closeChat();
        fixture.waitForFrame();
        const qint64 before = processMemoryBytes("VmRSS");
        longTimes << open(longChat);
        added << (processMemoryBytes("VmRSS") - before) / 1048576.0;
    }
    if (longTimes.contains(-1) || shortTimes.contains(-1)) {
        std::fprintf(stderr, "a chat never showed its first frame\n");
        return 1;
    }
    const double first = median(longTimes), base = median(shortTimes);
    std::printf("chat of 10000 messages: first_frame_ms=%.1f added_mib=%.1f; chat of 10: first_frame_ms=%.1f\n", first,
                median(added), base);
    std::printf("goal: first frame < 100 ms, memory < 40 MiB, ratio <= 1.5: %s\n",
                first < 100 && median(added) < 40 && first / base <= 1.5 ? "met" : "NOT met");
    std::printf("ratio=%.2f\n", first / base);
    return 0;
}
