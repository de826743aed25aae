#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QVariantMap>

class AppScope;
class ChatListScreenModel;
class ChatScreenModel;

// The root of the interface: which home screen the account state asks for, the window title and
// the texts of the interface language.
class ShellModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(Home home READ home NOTIFY homeChanged)
    Q_PROPERTY(QString windowTitle READ windowTitle NOTIFY homeChanged)
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)
    Q_PROPERTY(QString accountEmail READ accountEmail NOTIFY homeChanged)
    // The chat list screen's model, made on first use, so that the list is loaded only once shown.
    Q_PROPERTY(QObject* chatList READ chatList CONSTANT)
    // The chat open on screen, none before one is chosen.
    Q_PROPERTY(QObject* chat READ chat NOTIFY chatChanged)
    // Where the window opens: as it was last closed, else 1100 × 720 placed by the system (x < 0).
    Q_PROPERTY(QRect windowGeometry READ windowGeometry CONSTANT)
    // The first setup screen: Providers on a first start, Login after signing out.
    Q_PROPERTY(SetupEntry setupEntry READ setupEntry NOTIFY setupEntryChanged)

public:
    // Loading while the account is looked up, Setup without an account (or when the lookup
    // failed), Chats with one.
    enum class Home { Loading, Setup, Chats };
    Q_ENUM(Home)
    enum class SetupEntry { Providers, Login };
    Q_ENUM(SetupEntry)

    static constexpr int minimumWindowWidth = 320;
    static constexpr int minimumWindowHeight = 480;

    ShellModel(AppScope* scope, QString languageCode, QObject* parent = nullptr);

    Home home() const;
    QString windowTitle() const;
    const QVariantMap& texts() const { return _texts; }
    QString accountEmail() const;
    QObject* chatList();
    ChatListScreenModel* chatListScreen();

    SetupEntry setupEntry() const { return _setupEntry; }

    // The setup screen's demo button: the chat list without an account, nothing stored.
    Q_INVOKABLE void tryDemo();
    // The sign-in screens' models, one per screen shown; the screen that asked owns it.
    Q_INVOKABLE QObject* manualSetup(const QString& email, const QString& password);
    Q_INVOKABLE QObject* loginSignIn();
    Q_INVOKABLE QObject* gmxSignIn();
    Q_INVOKABLE QObject* newChat();
    // The settings screens' models; signing out there begins the setup at the login screen.
    Q_INVOKABLE QObject* settings();
    Q_INVOKABLE QObject* account();
    Q_INVOKABLE QObject* objectStore();
    QObject* chat() const;
    // Opens a chat in place of the one open (one chat is open at a time), at a message when one
    // is given (a search result); false when the chat is gone.
    Q_INVOKABLE bool openChat(const QString& chatId, const QString& messageId = {});
    Q_INVOKABLE void closeChat();
    QRect windowGeometry() const;
    Q_INVOKABLE void keepWindowGeometry(int x, int y, int width, int height);
    // After signing out the setup begins at the login screen.
    void showLoginFirst();

Q_SIGNALS:
    void homeChanged();
    void setupEntryChanged();
    void chatChanged();

private:
    QPointer<AppScope> _scope;
    QString _languageCode;
    QVariantMap _texts;
    void _onAccountChanged();

    ChatListScreenModel* _chatList = nullptr;
    ChatScreenModel* _chat = nullptr;
    Home _shownHome = Home::Loading;
    SetupEntry _setupEntry = SetupEntry::Providers;
};
