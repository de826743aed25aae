#pragma once

#include <QString>

// Deployment settings: built-in defaults, each overridden by its environment variable.
class DeploymentConfig {
public:
    static QString supportAddress();   // BRIVOLAN_SUPPORT_ADDRESS
    static QString messageIdDomain();  // BRIVOLAN_MESSAGE_ID_DOMAIN
};
