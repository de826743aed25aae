#pragma once

#include <QString>

// Where this installation keeps its files: BRIVOLAN_HOME when set, otherwise the program's own
// folder, or the user's data folder when the program's folder cannot be written (an installed program).
class AppPaths {
public:
    static QString root();
    static QString file(const QString& name);
    // Where local copies of attachments go: the user's documents folder, or "documents" under
    // BRIVOLAN_HOME when that is set (two installations side by side keep their files apart).
    // Made when missing.
    static QString documents();
};
