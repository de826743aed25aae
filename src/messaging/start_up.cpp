#include "start_up.h"

#include "core/app_paths.h"
#include "core/log/diagnostic_log.h"
#include "data/services/storage_service.h"

#include <SQLiteCpp/Database.h>

void initSharedServices()
{
    // The SQLite library must load before anything relies on it.
    {
        SQLite::Database probe(":memory:", SQLite::OPEN_READWRITE);
    }
    StorageService::setDatabasesDirectory(AppPaths::root() + QStringLiteral("/data"));
    DiagnosticLog::resetLogFile();
}
