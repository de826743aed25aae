#pragma once

#include <QString>

// A random version-4 UUID as lower-case 8-4-4-4-12 text.
QString newUuid();
