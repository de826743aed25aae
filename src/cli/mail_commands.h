#pragma once

#include "cli_io.h"

#include <QList>

// compose and inspect: writing and reading messenger mails.
QList<CliCommand> mailCommands();
