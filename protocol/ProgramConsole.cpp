/*
 * Gives each program a one-line stderr log prefixed with its name, routes Qt warnings into that
 * log, raises the descriptor limit and turns SIGTERM, SIGINT and SIGHUP into a quit run on the
 * event loop. The name is set through setConsoleName() and used by every later say(). The signal
 * handler and the notifier share g_signalPipe: the handler writes a byte to one end and the
 * notifier reads it from the other.
 */
#include "ProgramConsole.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace palaverix {

namespace {

// Only the pointer is kept, so the caller's string must outlive every say().
const char* g_name = "";
int g_signalPipe[2] = {-1, -1};

// Writing one byte is all the handler does, since write is allowed inside a signal handler and
// most of Qt is not.
void onTerminateSignal(int) {
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &c, 1);
}

void onQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    QString line = message;
    // One message stays one log line.
    line.replace(u'\n', u' ');
    say(QStringLiteral("qt: ") + line);
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

void setConsoleName(const char* name) {
    g_name = name;
}

void say(const QString& line) {
    std::fprintf(stderr, "%s: %s\n", g_name, qPrintable(line));
    std::fflush(stderr);
}

void sayQtMessages() {
    qInstallMessageHandler(onQtMessage);
}

void raiseDescriptorLimit() {
    rlimit limit = {};
    // Raises only the soft limit, up to the hard one; a failure is ignored and the old limit
    // stays.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void quitOnTerminationSignals(QCoreApplication& app, QObject* context, std::function<void()> quit) {
    // The handler only writes a byte; the quit happens on the event loop.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return;
    // Without a quit function, the application's own quit() is used.
    if (!quit)
        quit = [&app] { app.quit(); };
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, context ? context : &app,
                     [quit = std::move(quit)] {
                         char c;
                         [[maybe_unused]] const auto n = ::read(g_signalPipe[0], &c, 1);
                         quit();
                     });
    struct sigaction sa = {};
    sa.sa_handler = onTerminateSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART lets system calls that a signal interrupts carry on instead of failing with
    // EINTR.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

} // namespace palaverix
