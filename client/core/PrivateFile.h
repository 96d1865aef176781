#pragma once

#include <QString>

namespace palaverix::client {

// The files a client keeps are the user's alone: nobody else may have put
// them there, may change them, or may have made them a link to a file of
// their choosing. These checks never follow a link.

// The folder belongs to the user and nobody else may write in it, so
// nobody else can put a file or a link there between a check and its use.
bool isPrivateFolder(const QString& folder);

enum class FileState {
    // Nothing there, not even a dangling link.
    Missing,
    // A regular file of the user with one name that nobody else may write.
    Private,
    // Anything else: another user's file, a link, a folder, a file others
    // may write, a file with a second name.
    Foreign,
};

// What lies at path.
FileState fileState(const QString& path);

// Takes every right of others away from the user's own file at path
// (mode 0600), never through a link; false when path is not, or no
// longer, such a file.
bool narrowToOwner(const QString& path);

// Creates path as an empty file of mode 0600: never through a link and
// never over anything already there. False when that failed.
bool createPrivateFile(const QString& path);

// The same text with "$" and "#" filled in one pass, so that neither value
// is changed by the other's placeholder.
QString fillTwo(const QString& text, const QString& dollar, const QString& hash);

// One line on standard error with the program's name in front; a line
// already said in this run is not said again.
void sayOnce(const QString& line);

} // namespace palaverix::client
