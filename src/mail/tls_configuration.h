#pragma once

#include <QSslConfiguration>

// TLS for mail servers: the system's trust anchors plus BRIVOLAN_EXTRA_CA_FILE when set. Peers
// are always verified; there is no switch to turn verification off.
QSslConfiguration mailTlsConfiguration();
