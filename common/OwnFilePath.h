#pragma once

#include <QString>

namespace palaverix {

// A file beside the running program, named like it, with the given
// extension: in upper case when the folder and name have no lower-case
// letter, in lower case otherwise. "EXE" names the program file itself,
// which carries no extension here.
QString OwnFilePath(const QString& extension);

// The same rule for a program file in folder.
QString ownFilePath(const QString& folder, const QString& programFileName,
                    const QString& extension);

} // namespace palaverix
