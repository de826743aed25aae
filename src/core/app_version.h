#pragma once

#include <QString>

// The running program's version and build number, as the build gave them (the project version,
// and BRIVOLAN_BUILD_NUMBER at configure time).
class AppVersion {
public:
    static QString version();
    static QString buildNumber();
};
