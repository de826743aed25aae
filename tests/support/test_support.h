#pragma once

#include "core/run_task.h"

#include <QString>

// The value of a variable the test environment must provide; fails the test loudly without it.
QString requiredEnv(const char* name);
