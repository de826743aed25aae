#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>

#include <optional>

// A typed preference with the value it reads as while never written.
template <typename T>
struct Preference {
    const char* key;
    T defaultValue;
};

namespace Preferences {
inline constexpr Preference<bool> bgServiceEnabled{"bg_service_enabled", true};
inline constexpr Preference<bool> sendWithEnter{"send_with_enter", false};
inline constexpr Preference<bool> showLogBar{"show_log_bar", true};
// Desktop notifications of received messages, and whether they show the message's text.
inline constexpr Preference<bool> notificationsEnabled{"notifications_enabled", true};
inline constexpr Preference<bool> notificationText{"notification_text", true};
inline constexpr Preference<bool> autoPhoto{"auto_photo", true};
inline constexpr Preference<bool> autoVideo{"auto_video", false};
inline constexpr Preference<bool> wifiOnly{"wifi_only", true};
inline constexpr Preference<int> mediaTtl{"media_ttl", 7};
inline constexpr Preference<bool> deleteMediaFromServer{"delete_media_from_server", false};
inline constexpr Preference<int> cacheMessages{"cache_messages", 100};
// The window as it was last closed; a first start opens a desktop-sized window where the system
// puts it (a negative position).
inline constexpr Preference<int> windowX{"window_x", -1};
inline constexpr Preference<int> windowY{"window_y", -1};
inline constexpr Preference<int> windowWidth{"window_width", 1100};
inline constexpr Preference<int> windowHeight{"window_height", 720};
} // namespace Preferences

// The user's preferences in the platform's preference store (an INI file under BRIVOLAN_HOME when
// it is set). A value that was never written, or cannot be read as its type, reads as the default.
class PreferenceStore {
public:
    static bool value(const Preference<bool>& preference);
    static int value(const Preference<int>& preference);
    static void setValue(const Preference<bool>& preference, bool value);
    static void setValue(const Preference<int>& preference, int value);

    // A correspondent's push token, under "direct_push_contact_" + address.
    static std::optional<QString> contactPushToken(const QString& address);
    static void setContactPushToken(const QString& address, const QString& token);

    // Whether this installation asked the peer for a key exchange within the last 14 days and
    // awaits the answer, under "key_exchange_requested_" + address (the time it asked, in ms
    // since the epoch): only such an answer is taken.
    static bool keyExchangeRequested(const QString& address);
    static void setKeyExchangeRequested(const QString& address, bool requested,
                                        const QDateTime& at = QDateTime::currentDateTimeUtc());
    static constexpr std::chrono::days keyExchangeRequestLife{14};
};
