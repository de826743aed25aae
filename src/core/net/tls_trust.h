#pragma once

#include <QSslConfiguration>

// Every TLS connection the system makes verifies its peer against the system's trust anchors
// plus the one BRIVOLAN_EXTRA_CA_FILE names (test servers); verification is never switched off.
QSslConfiguration trustedTlsConfiguration();
