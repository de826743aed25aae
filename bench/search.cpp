// The chat list's search over 100,000 stored messages in 200 chats, written in six languages
// (accented Latin and Cyrillic words among them). For each query: the search the chat list runs
// (StorageService::searchMessages, the 50 newest matches as records) and the first results on
// screen (SearchModel.setQuery: chat names, message rows, times), against a bare FTS5 query of the
// same words on the same database through SQLite alone: the 50 newest matching messages, each
// column read. Beside it, for scale, the index's own cost of finding the words (every match's id).
// Medians of repeated runs; ratio = the worst query's SearchModel time / its bare query's time.
#include "core/local_time.h"
#include "core/uuid.h"
#include "data/services/storage_service.h"
#include "installation_fixture.h"
#include "messaging/messenger_mail.h"
#include "presentation/models/chat_list_model.h"
#include "presentation/models/search_model.h"
#include "presentation/providers/app_scope.h"
#include "presentation/providers/chat_list_notifier.h"
#include "test_support.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>

namespace {

constexpr int chatCount = 200;
constexpr int messageCount = 100000;
constexpr int repetitions = 15;

// Everyday words of each language, accents and all; the first of each list is its common word.
const QList<QStringList> vocabularies{
    {QStringLiteral("message"), QStringLiteral("tomorrow"), QStringLiteral("meeting"), QStringLiteral("coffee"),
     QStringLiteral("train"), QStringLiteral("weekend"), QStringLiteral("photo"), QStringLiteral("thanks"),
     QStringLiteral("dinner"), QStringLiteral("office"), QStringLiteral("station"), QStringLiteral("later")},
    {QStringLiteral("Nachricht"), QStringLiteral("morgen"), QStringLiteral("Besprechung"), QStringLiteral("Kaffee"),
     QStringLiteral("Zug"), QStringLiteral("Wochenende"), QStringLiteral("Grüße"), QStringLiteral("später"),
     QStringLiteral("Bahnhof"), QStringLiteral("Büro"), QStringLiteral("fährt"), QStringLiteral("schön")},
    {QStringLiteral("mensaje"), QStringLiteral("mañana"), QStringLiteral("reunión"), QStringLiteral("café"),
     QStringLiteral("tren"), QStringLiteral("niño"), QStringLiteral("gracias"), QStringLiteral("cena"),
     QStringLiteral("oficina"), QStringLiteral("estación"), QStringLiteral("después"), QStringLiteral("días")},
    {QStringLiteral("message"), QStringLiteral("demain"), QStringLiteral("réunion"), QStringLiteral("café"),
     QStringLiteral("gare"), QStringLiteral("déjà"), QStringLiteral("merci"), QStringLiteral("dîner"),
     QStringLiteral("bureau"), QStringLiteral("très"), QStringLiteral("garçon"), QStringLiteral("bientôt")},
    {QStringLiteral("mensagem"), QStringLiteral("amanhã"), QStringLiteral("reunião"), QStringLiteral("café"),
     QStringLiteral("trem"), QStringLiteral("obrigado"), QStringLiteral("jantar"), QStringLiteral("escritório"),
     QStringLiteral("estação"), QStringLiteral("você"), QStringLiteral("então"), QStringLiteral("coração")},
    {QStringLiteral("сообщение"), QStringLiteral("завтра"), QStringLiteral("встреча"), QStringLiteral("кофе"),
     QStringLiteral("поезд"), QStringLiteral("выходные"), QStringLiteral("привет"), QStringLiteral("спасибо"),
     QStringLiteral("ужин"), QStringLiteral("офис"), QStringLiteral("вокзал"), QStringLiteral("ёлка")}};

// One message in a thousand carries it.
const QString rareWord = QStringLiteral("zeppelin");

QString sentence(std::mt19937& random)
{
    const QStringList& words = vocabularies[random() % vocabularies.size()];
    QStringList picked;
    const int length = 4 + int(random() % 9);
    for (int w = 0; w < length; ++w)
        picked << words[random() % words.size()];
    return picked.join(u' ');
}

void storeMessages()
{
    std::mt19937 random(20261218);
    const QString own = QStringLiteral("bench@bench.test");
    QList<Chat> chats;
    for (int c = 0; c < chatCount; ++c) {
        const QString peer = QStringLiteral("friend%1@elsewhere.test").arg(c);
        Chat chat;
        chat.id = MessengerMail::chatId(own, peer);
        chat.memberEmails = {own, peer};
        chat.updatedAt = DateTime::now();
        chat.imapFolder = QStringLiteral("INBOX/Chats/") + peer;
        StorageService::saveChat(chat);
        chats << chat;
    }
    SQLite::Transaction transaction(StorageService::db());
    const QDateTime now = QDateTime::currentDateTime();
    for (int m = 0; m < messageCount; ++m) {
        const Chat& chat = chats[m % chatCount];
        Message message;
        message.id = newUuid();
        message.chatId = chat.id;
        message.isOutgoing = m % 2 == 0;
        message.fromEmail = message.isOutgoing ? own : chat.memberEmails.last();
        message.toEmail = message.isOutgoing ? chat.memberEmails.last() : own;
        message.status = MessageStatus::read;
        message.type = MessageType::text;
        message.isEncrypted = true;
        message.text = sentence(random) + (m % 1000 == 500 ? u' ' + rareWord : QString());
        message.sentAt = DateTime(now.addSecs(qint64(m) - messageCount));
        StorageService::saveMessage(message);
    }
    transaction.commit();
}

double medianMs(const std::function<void()>& run)
{
    QList<double> times;
    for (int r = 0; r < repetitions; ++r) {
        QElapsedTimer clock;
        clock.start();
        run();
        times << double(clock.nsecsElapsed()) / 1e6;
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

struct Query {
    const char* what;
    QString typed;
    // The same words as the index reads them: each a quoted prefix.
    QString match;
};

} // namespace

int main(int argc, char* argv[])
{
    readLocalTimeZoneOnce(); // as the program starts
    QCoreApplication app(argc, argv);
    InstallationFixture installation(QStringLiteral("bench@bench.test"));
    QElapsedTimer filling;
    filling.start();
    storeMessages();
    std::printf("stored %d messages in %d chats in %.1f s\n", messageCount, chatCount,
                double(filling.elapsed()) / 1000);

    AppScope scope;
    ChatListModel chats(&scope, QStringLiteral("en"));
    while (!scope.chatList()->value().hasData())
        QCoreApplication::processEvents();
    SearchModel search(&chats, QStringLiteral("en"));
    SQLite::Statement index(StorageService::db(), "SELECT rowid FROM messages_search WHERE messages_search MATCH ?");
    SQLite::Statement bare(StorageService::db(),
                           "SELECT messages.* FROM messages_search JOIN messages ON messages.id = "
                           "messages_search.message_id WHERE messages_search MATCH ? "
                           "ORDER BY messages_search.rowid DESC LIMIT 50");

    const QList<Query> queries{
        {"a rare word", rareWord, QStringLiteral("\"zeppelin\"*")},
        {"a common word", QStringLiteral("message"), QStringLiteral("\"message\"*")},
        {"a prefix", QStringLiteral("mens"), QStringLiteral("\"mens\"*")},
        {"accents left out", QStringLiteral("reunion"), QStringLiteral("\"reunion\"*")},
        {"an umlaut", QStringLiteral("Grüße"), QStringLiteral("\"Grüße\"*")},
        {"Cyrillic", QStringLiteral("сообщение"), QStringLiteral("\"сообщение\"*")},
        {"two words", QStringLiteral("café mañana"), QStringLiteral("\"café\"* \"mañana\"*")},
    };
    double worst = 0;
    std::printf("%-18s %8s %9s %9s %10s %13s %6s\n", "query", "matches", "index ms", "bare ms", "search ms",
                "on screen ms", "ratio");
    for (const Query& query : queries) {
        int matches = 0;
        const double indexMs = medianMs([&] {
            index.reset();
            index.bind(1, query.match.toStdString());
            matches = 0;
            while (index.executeStep())
                ++matches;
        });
        const double bareMs = medianMs([&] {
            bare.reset();
            bare.bind(1, query.match.toStdString());
            while (bare.executeStep()) {
                for (int column = 0; column < bare.getColumnCount(); ++column)
                    (void)bare.getColumn(column).getText();
            }
        });
        qsizetype found = 0;
        const double searchMs = medianMs([&] { found = StorageService::searchMessages(query.typed).size(); });
        const double screenMs = medianMs([&] {
            search.setQuery(QString());
            search.setQuery(query.typed);
        });
        if (found != std::min(matches, SearchModel::messageLimit) || search.messages().size() != found) {
            std::fprintf(stderr, "%s: %lld found, %d matches\n", query.what, qlonglong(found), matches);
            return 1;
        }
        const double ratio = screenMs / bareMs;
        worst = std::max(worst, ratio);
        std::printf("%-18s %8d %9.2f %9.2f %10.2f %13.2f %6.2f\n", query.what, matches, indexMs, bareMs, searchMs,
                    screenMs, ratio);
    }
    std::printf("ratio=%.2f\n", worst);
    return 0;
}
