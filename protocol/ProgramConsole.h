#pragma once

#include <QString>

class QCoreApplication;

namespace palaverix {

// What the headless programs share at their start: one line per event on
// standard error, each with the program's name in front, Qt's own warnings
// in the same form, every descriptor the system grants, and an orderly
// quit on SIGTERM and SIGINT.

// The name in front of every line ("PalvoSv" gives "PalvoSv: ...").
void setConsoleName(const char* name);
void say(const QString& line);
// Qt's warnings become lines of the same form (debug and info are dropped).
void sayQtMessages();
// Raises the soft descriptor limit to the hard one.
void raiseDescriptorLimit();
// SIGTERM and SIGINT quit the application's event loop.
void quitOnTerminationSignals(QCoreApplication& app);

} // namespace palaverix
