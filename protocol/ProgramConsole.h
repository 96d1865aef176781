#pragma once

#include <QString>

#include <functional>

class QCoreApplication;
class QObject;

namespace palaverix {

// What the headless programs share at their start: one line per event on
// standard error, each with the program's name in front, Qt's own warnings
// in the same form, every descriptor the system grants, and an orderly
// quit on SIGTERM, SIGINT and SIGHUP.

// The name in front of every line ("PalvoSv" gives "PalvoSv: ...").
void setConsoleName(const char* name);
void say(const QString& line);
// Qt's warnings become lines of the same form (debug and info are dropped).
void sayQtMessages();
// Raises the soft descriptor limit to the hard one.
void raiseDescriptorLimit();
// SIGTERM, SIGINT and SIGHUP quit the application's event loop, or, with a
// quit given, call it on the event loop instead (while context lives), so
// that a program leaves by the same way as its own quit command.
void quitOnTerminationSignals(QCoreApplication& app, QObject* context = nullptr,
                              std::function<void()> quit = {});

} // namespace palaverix
