/*
 * Reads each setting from the process environment at every call, so nothing is cached and a
 * changed variable shows at the next call; all but the push secret share one helper that supplies
 * the fallback.
 */
#include "deployment_config.h"

namespace {

QString setting(const char* variable, const char* fallback)
{
    const QString value = qEnvironmentVariable(variable);
    // A variable set to empty text counts as unset and gives the fallback.
    return value.isEmpty() ? QString::fromLatin1(fallback) : value;
}

} // namespace

QString DeploymentConfig::supportAddress()
{
    return setting("BRIVOLAN_SUPPORT_ADDRESS", "support@brivolan.app");
}

QString DeploymentConfig::messageIdDomain()
{
    return setting("BRIVOLAN_MESSAGE_ID_DOMAIN", "brivolan.app");
}

QString DeploymentConfig::downloadUrl()
{
    return setting("BRIVOLAN_DOWNLOAD_URL", "https://brivolan.app/download");
}

QString DeploymentConfig::updateUrl()
{
    return setting("BRIVOLAN_UPDATE_URL", "https://brivolan.app");
}

QString DeploymentConfig::contactsUrl()
{
    return setting("BRIVOLAN_CONTACTS_URL", "https://brivolan.app");
}

QString DeploymentConfig::pushHost()
{
    return setting("BRIVOLAN_PUSH_HOST", "push.brivolan.app");
}

QString DeploymentConfig::pushSecret()
{
    return qEnvironmentVariable("BRIVOLAN_PUSH_SECRET");
}
