#pragma once

#include <QString>

// Deployment settings: built-in defaults, each overridden by its environment variable.
class DeploymentConfig {
public:
    static QString supportAddress(); // BRIVOLAN_SUPPORT_ADDRESS
    static QString messageIdDomain(); // BRIVOLAN_MESSAGE_ID_DOMAIN
    // The product's download page, named in invitations.
    static QString downloadUrl(); // BRIVOLAN_DOWNLOAD_URL
    // The update server, whose "/version.json" names the newest build; https only.
    static QString updateUrl(); // BRIVOLAN_UPDATE_URL
    // The maker's web address, shown and opened by the settings screen's contacts tile.
    static QString contactsUrl(); // BRIVOLAN_CONTACTS_URL
    // The relay's host name (with a port when not 443), for both of its endpoints.
    static QString pushHost(); // BRIVOLAN_PUSH_HOST
    // The relay's shared secret. No built-in value: without the setting, notify requests carry an
    // empty secret and the relay refuses them.
    static QString pushSecret(); // BRIVOLAN_PUSH_SECRET
};
