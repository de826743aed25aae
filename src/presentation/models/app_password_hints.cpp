#include "app_password_hints.h"

#include "setup_fields.h"

#include <QHash>
#include <QVariantMap>

namespace {

QList<ProviderStep> yandex()
{
    return {{QStringLiteral("Войди в почту Яндекса в браузере: mail.yandex.ru")},
            {QStringLiteral("Настройки (внизу слева) → Все настройки")},
            {QStringLiteral("Безопасность → Пароли приложений")},
            {QStringLiteral("Выбери «Почта», укажи имя пароля (например, Brivolan) → Далее")},
            {QStringLiteral("Скопируй показанный пароль — он показывается только один раз!"), true},
            {QStringLiteral("Возможна задержка первого доступа с этим паролем до 3 часов")}};
}

QList<ProviderStep> mailRu()
{
    return {{QStringLiteral("Войди в почту Mail.ru в браузере: e.mail.ru")},
            {QStringLiteral("Настройки (внизу слева) → Все настройки")},
            {QStringLiteral("Пароль и безопасность → Все настройки безопасности")},
            {QStringLiteral("Способы входа → Пароли для внешних приложений")},
            {QStringLiteral("Создать пароль для внешнего приложения → укажи имя (например, Brivolan) → выбери «Полный "
                            "доступ к почте» → Продолжить"),
             false},
            {QStringLiteral("Скопируй показанный пароль — он показывается только один раз!"), true},
            {QStringLiteral("Введи здесь свой адрес Mail.ru и этот пароль вместо обычного")}};
}

QList<ProviderStep> icloud()
{
    return {{QStringLiteral("Войди на сайте account.apple.com со своим Apple ID")},
            {QStringLiteral("Для входа нужна двухфакторная аутентификация — включи её, если она выключена")},
            {QStringLiteral("Вход и безопасность → Пароли приложений")},
            {QStringLiteral("Создай пароль, укажи имя (например, Brivolan) → Создать")},
            {QStringLiteral("Скопируй показанный пароль — позже его не посмотреть!"), true},
            {QStringLiteral("Введи здесь адрес iCloud (…@icloud.com) и этот пароль")}};
}

// Yahoo and AOL share one account system and one way there.
QList<ProviderStep> yahooFamily(const QString& loginHost)
{
    return {{QStringLiteral("Войди на сайте %1").arg(loginHost)},
            {QStringLiteral("Информация об аккаунте → Безопасность аккаунта")},
            {QStringLiteral("Создать пароль приложения (Generate app password)")},
            {QStringLiteral("Укажи имя приложения (например, Brivolan) → Создать")},
            {QStringLiteral("Скопируй показанный пароль — он показывается только один раз!"), true}};
}

QList<ProviderStep> zoho()
{
    return {{QStringLiteral("Войди на сайте accounts.zoho.com")},
            {QStringLiteral("Безопасность → Пароли приложений (App Passwords)")},
            {QStringLiteral("Создать новый пароль → укажи имя (например, Brivolan) → Создать")},
            {QStringLiteral("Скопируй показанный пароль — он показывается только один раз!"), true},
            {QStringLiteral("В настройках почты Zoho должен быть включён доступ по IMAP")}};
}

} // namespace

QList<ProviderStep> AppPasswordHints::forAddress(const QString& address)
{
    static const QHash<QString, QList<ProviderStep>> table = [] {
        QHash<QString, QList<ProviderStep>> rows;
        for (const char* domain : {"yandex.ru", "ya.ru", "yandex.com"})
            rows.insert(QString::fromLatin1(domain), yandex());
        for (const char* domain : {"mail.ru", "inbox.ru", "list.ru", "bk.ru", "internet.ru"})
            rows.insert(QString::fromLatin1(domain), mailRu());
        for (const char* domain : {"icloud.com", "me.com", "mac.com"})
            rows.insert(QString::fromLatin1(domain), icloud());
        for (const char* domain : {"yahoo.com", "ymail.com", "rocketmail.com"})
            rows.insert(QString::fromLatin1(domain), yahooFamily(QStringLiteral("login.yahoo.com")));
        rows.insert(QStringLiteral("aol.com"), yahooFamily(QStringLiteral("login.aol.com")));
        for (const char* domain : {"zoho.com", "zohomail.com"})
            rows.insert(QString::fromLatin1(domain), zoho());
        return rows;
    }();
    return table.value(SetupFields::domainOf(address.trimmed()));
}

QList<ProviderStep> AppPasswordHints::gmxSteps(const QString& domain)
{
    return {
        {QStringLiteral("Зарегистрируйся на сайте GMX (кнопка ниже) или войди, если адрес @%1 уже есть").arg(domain)},
        {QStringLiteral("Используй свой обычный пароль от GMX — app password не нужен")},
        {QStringLiteral("Входи с адресом вида имя@%1").arg(domain), true}};
}

QVariantList AppPasswordHints::toVariant(const QList<ProviderStep>& steps)
{
    QVariantList list;
    for (const ProviderStep& step : steps)
        list.append(QVariantMap{{QStringLiteral("text"), step.text}, {QStringLiteral("isWarning"), step.isWarning}});
    return list;
}
