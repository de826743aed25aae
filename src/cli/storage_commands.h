#pragma once

#include "cli_io.h"

#include <QList>

// s3-sign (the object store's request signing, as S3Service computes it) and provision-cloud.
QList<CliCommand> storageCommands();
