#pragma once

#include "app/app_interface.h"
#include "core/config/app_config.h"
#include "core/config/memory_credential_store.h"
#include "core/uuid.h"
#include "data/services/storage_service.h"
#include "messaging/messenger_mail.h"
#include "test_support.h"
#include <SQLiteCpp/Transaction.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>

// A signed-in installation in a scratch folder, its window open, with chats of a chosen length
// (every tenth message a photo kept here, when asked) for the chat screen's benchmarks.
class ChatFixture {
public:
    static constexpr auto own = "bench@bench.test";

    ChatFixture()
    {
        qputenv("BRIVOLAN_HOME", _home.path().toUtf8());
        qputenv("BRIVOLAN_PUSH_HOST", "127.0.0.1:1");
        StorageService::setDatabasesDirectory(_home.path());
        AppConfig::setStore(std::make_shared<MemoryCredentialStore>());
        runTask(AppConfig::saveCredentials(QString::fromLatin1(own), QStringLiteral("p"), QStringLiteral("127.0.0.1"),
                                           1, QStringLiteral("127.0.0.1"), 1, true, true));
        Account account;
        account.email = QString::fromLatin1(own);
        account.createdAt = DateTime::now();
        StorageService::saveAccount(account);
        for (int i = 0; i < 5; ++i) {
            QImage photo(800, 600, QImage::Format_RGB32);
            photo.fill(QColor::fromHsv(i * 60, 160, 200));
            _photos << _home.filePath(QStringLiteral("photo%1.jpg").arg(i));
            photo.save(_photos.last(), "JPG");
        }
    }

    // A chat of `count` messages a minute apart, ending now; its identifier.
    QString addChat(const QString& peer, int count, bool photos)
    {
        Chat chat;
        chat.id = MessengerMail::chatId(QString::fromLatin1(own), peer);
        chat.memberEmails = {QString::fromLatin1(own), peer};
        chat.updatedAt = DateTime::now();
        StorageService::saveChat(chat);
        Contact contact;
        contact.email = peer;
        contact.publicKey = QStringLiteral("key");
        StorageService::saveContact(contact);
        SQLite::Transaction transaction(StorageService::db());
        const QDateTime now = QDateTime::currentDateTime();
        for (int m = 0; m < count; ++m) {
            Message message;
            message.id = newUuid();
            message.chatId = chat.id;
            message.fromEmail = m % 3 ? QString::fromLatin1(own) : peer;
            message.isOutgoing = m % 3 != 0;
            message.status = MessageStatus::read;
            message.isEncrypted = true;
            message.sentAt = DateTime(now.addSecs(60LL * (m - count)));
            if (photos && m % 10 == 5) {
                message.type = MessageType::image;
                message.text = QStringLiteral("photo%1.jpg").arg(m);
                message.mediaType = QStringLiteral("image/jpeg");
                message.mediaLocalPath = _photos[m % _photos.size()];
                message.mediaSizeBytes = 40000;
            } else {
                message.text = QStringLiteral("Message %1 of a conversation that goes on, sometimes at length, "
                                              "over many days")
                                   .arg(m)
                                   .left(20 + m % 70);
            }
            StorageService::saveMessage(message);
        }
        transaction.commit();
        return chat.id;
    }

    // The two chats compared: 10,000 messages and `shortCount`, every tenth a photo; then the
    // window. False, with the reason printed, when it never showed.
    bool start(int shortCount)
    {
        longChat = addChat(QStringLiteral("long@bench.test"), 10000, true);
        shortChat = addChat(QStringLiteral("short@bench.test"), shortCount, true);
        if (openWindow())
            return true;
        std::fprintf(stderr, "the window never showed\n");
        return false;
    }
    QString longChat;
    QString shortChat;

    // Opens the window at a desktop size and waits for its first frame.
    bool openWindow()
    {
        _app = std::make_unique<AppInterface>(QStringLiteral("en"));
        if (!_app->load())
            return false;
        window()->resize(1100, 720);
        window()->show();
        return waitForFrame(10000);
    }
    QQuickWindow* window() const { return qobject_cast<QQuickWindow*>(_app->engine.rootObjects().value(0)); }
    ShellModel& shell() { return _app->shell; }

    // Waits for the next frame on screen; false after `limitMs`.
    bool waitForFrame(int limitMs = 5000)
    {
        QEventLoop loop;
        bool framed = false;
        const auto connection = QObject::connect(window(), &QQuickWindow::frameSwapped, &loop, [&] {
            framed = true;
            loop.quit();
        });
        QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
        window()->update();
        loop.exec();
        QObject::disconnect(connection);
        return framed;
    }

private:
    QTemporaryDir _home;
    QStringList _photos;
    std::unique_ptr<AppInterface> _app;
};

// Without a display the window renders offscreen; set before the application is made.
inline void renderOffscreenWithoutDisplay()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

inline double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}
