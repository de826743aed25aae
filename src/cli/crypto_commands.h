#pragma once

#include "cli_io.h"

#include <QList>

// keygen, encrypt, decrypt, file-encrypt, file-decrypt: the key and envelope tools.
QList<CliCommand> cryptoCommands();
