#pragma once

#include "core/app_error.h"

#include <QString>

#include <array>
#include <optional>
#include <string_view>

enum class ChatType { direct, group };
enum class MessageType { text, image, video, file, audio, keyExchange, keyExchangeRequest, invite, system };
enum class MessageStatus { sending, sent, delivered, read, failed };
enum class ConnectionStatus { disconnected, connecting, connected, error, kickedOut };
// What a system message tells, stored as its name and worded by the screens in the reader's language.
enum class SystemNotice {
    keyExchangeAccepted,
    keyExchangeCompleted,
    keyChanged,
    keyChangeRequested,
    keyExchangeAnswerIgnored
};

// The names of an enumeration's values, in declaration order, and the enumeration's own name.
template <typename E>
struct EnumNames;

template <>
struct EnumNames<ChatType> {
    static constexpr std::string_view type = "ChatType";
    static constexpr std::array<std::string_view, 2> values{"direct", "group"};
};
template <>
struct EnumNames<MessageType> {
    static constexpr std::string_view type = "MessageType";
    // The size is written out: a tenth name would fail to compile, but a missing one would leave
    // an empty entry at the end without an error.
    static constexpr std::array<std::string_view, 9> values{
        "text", "image", "video", "file", "audio", "keyExchange", "keyExchangeRequest", "invite", "system"};
};
template <>
struct EnumNames<MessageStatus> {
    static constexpr std::string_view type = "MessageStatus";
    static constexpr std::array<std::string_view, 5> values{"sending", "sent", "delivered", "read", "failed"};
};
template <>
struct EnumNames<ConnectionStatus> {
    static constexpr std::string_view type = "ConnectionStatus";
    static constexpr std::array<std::string_view, 5> values{"disconnected", "connecting", "connected", "error",
                                                            "kickedOut"};
};

template <>
struct EnumNames<SystemNotice> {
    static constexpr std::string_view type = "SystemNotice";
    static constexpr std::array<std::string_view, 5> values{"keyExchangeAccepted", "keyExchangeCompleted", "keyChanged",
                                                            "keyChangeRequested", "keyExchangeAnswerIgnored"};
};

// The stored form: the bare value name.
template <typename E>
QString enumName(E value)
{
    // at() throws std::out_of_range for a number that has no entry. MessageStatus::read is 3 and
    // gives "read".
    const std::string_view name = EnumNames<E>::values.at(static_cast<std::size_t>(value));
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

// The form written into log lines: "MessageStatus.sent".
template <typename E>
QString enumLogText(E value)
{
    const std::string_view type = EnumNames<E>::type;
    return QString::fromLatin1(type.data(), qsizetype(type.size())) + u'.' + enumName(value);
}

// The value of that name; nothing for a name that is none of them.
template <typename E>
std::optional<E> findEnum(const QString& name)
{
    const auto& values = EnumNames<E>::values;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (name == QLatin1String(values[i].data(), qsizetype(values[i].size())))
            return static_cast<E>(i);
    }
    return std::nullopt;
}

template <typename E>
E enumFromName(const QString& name)
{
    if (const std::optional<E> value = findEnum<E>(name))
        return *value;
    throw AppError(QStringLiteral("No enum value with that name"));
}
