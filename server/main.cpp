/*
 * Program entry: chooses between running headless and loading the tray shell module, builds the
 * matching application object, then parses and checks the options. It configures and starts
 * ChatServer and routes its signals to console messages. When no tray is shown at start, it
 * watches for a notification area, and it starts the DNS-SD announcement at the server's first
 * listening report. On leaving the event loop it tears down the shell, then the announcer, then
 * the server. When a system bus connection is still pending, it exits without running the normal
 * teardown of the process.
 */
#include "AddressOption.h"
#include "BusConnection.h"
#include "ChatServer.h"
#include "CommonRules.h"
#include "FloodGate.h"
#include "ProgramConsole.h"
#include "ServerTexts.h"
#include "ServiceAnnouncer.h"
#include "TrayShell.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHostAddress>
#include <QLibrary>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>

using palaverix::say;
using palaverix::server::ChatServer;
using palaverix::server::TrayShell;
using palaverix::server::TrayShellModule;

namespace {

// Runs on raw argv before any application object exists, because the answer decides which kind of
// application to build. Any matching argument after argv[0] makes the run headless. Otherwise it
// is headless only when neither display variable is set.
bool wantsHeadless(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const QByteArrayView arg(argv[i]);
        // Asking for help or the version needs no window system either.
        if (arg == "--headless" || arg == "--help" || arg == "-h" || arg == "--version" ||
            arg == "-v")
            return true;
    }
    // qEnvironmentVariableIsEmpty treats an unset variable and an empty one alike, so DISPLAY=""
    // counts as no display.
    return qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// The tray shell module beside the program (build tree) or in the
// installed library folder.
const TrayShellModule* loadTrayShell(QLibrary& library) {
    // /proc/self/exe is the running binary; canonicalPath resolves symlinks, so a symlinked
    // launcher still finds the module beside the real file.
    const QString dir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    for (const QString& candidate : {dir + QStringLiteral("/palvosv_tray.so"),
                                     dir + QStringLiteral("/../lib/palaverix/palvosv_tray.so")}) {
        // The first candidate that exists decides the outcome. If it fails to load, the installed
        // copy is not tried, and nullptr makes main fall back to a plain QCoreApplication.
        if (!QFileInfo::exists(candidate))
            continue;
        library.setFileName(candidate);
        // resolve loads the library as needed and returns null on a load failure or a missing
        // symbol. errorString then tells which of the two happened.
        if (auto entry = reinterpret_cast<PalvosvTrayShellEntry>(
                library.resolve(PALAVERIX_TRAY_SHELL_ENTRY)))
            return entry();
        say(QStringLiteral("cannot load the tray shell: %1").arg(library.errorString()));
        return nullptr;
    }
    say(QStringLiteral("tray shell module not found"));
    return nullptr;
}

// Console reporting of the server's listening and accepting events, used only when no tray shows
// at start. context ties each connection's lifetime to the application object.
void reportListening(ChatServer& server, QObject* context, uint port) {
    QObject::connect(&server, &ChatServer::listening, context,
                     [](const QString& machine, quint16 p, bool recovered,
                        const QList<QHostAddress>& addresses) {
                         say(QStringLiteral("%1 on port %2 (%3; this machine is %4)")
                                 .arg(recovered ? QStringLiteral("listening again")
                                                : QStringLiteral("listening"))
                                 .arg(p)
                                 .arg(palaverix::describeAddresses(addresses), machine));
                     });
    QObject::connect(&server, &ChatServer::acceptPaused, context, [&server](const QString& why) {
        say(QStringLiteral("cannot take callers now: %1; they wait and are taken as "
                           "descriptors free up (this machine is %2)")
                .arg(why, server.localAddress()));
    });
    QObject::connect(&server, &ChatServer::acceptResumed, context, [&server] {
        say(QStringLiteral("taking callers again (this machine is %1)").arg(server.localAddress()));
    });
    QObject::connect(&server, &ChatServer::listenFailed, context,
                     [&server, port](const QString& why, const QHostAddress& address) {
                         // Retried on the port the other addresses got.
                         const uint tried =
                             server.listeningPort() != 0 ? server.listeningPort() : port;
                         // AnyIPv4 is how the server reports a failure on every address at once.
                         if (address == QHostAddress(QHostAddress::AnyIPv4)) {
                             say(QStringLiteral("cannot listen on port %1: %2; retrying every 2 s")
                                     .arg(tried)
                                     .arg(why));
                         } else {
                             say(QStringLiteral("cannot listen on %1 port %2: %3; retrying this "
                                                "address every 2 s")
                                     .arg(address.toString())
                                     .arg(tried)
                                     .arg(why));
                         }
                     });
}

} // namespace

int main(int argc, char* argv[]) {
    palaverix::setConsoleName("PalvoSv");
    palaverix::sayQtMessages();
    palaverix::raiseDescriptorLimit();
    // Without a display (a service, a console) the server runs on the core
    // application object and loads nothing of the window system.
    QLibrary shellLibrary;
    // gui is null when headless or when the module cannot be loaded, and every later use is
    // guarded by that.
    const TrayShellModule* gui = wantsHeadless(argc, argv) ? nullptr : loadTrayShell(shellLibrary);
    // The module builds the window-system application object. It must exist before the parser runs
    // or the server is created.
    std::unique_ptr<QCoreApplication> app(gui ? gui->createApplication(argc, argv)
                                              : new QCoreApplication(argc, argv));
    QCoreApplication::setApplicationName(QStringLiteral("PalvoSv"));
    QCoreApplication::setApplicationVersion(palaverix::server::serverVersionText());

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Palaverix chat server"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption headlessOption(QStringLiteral("headless"),
                                            QStringLiteral("Run without tray icon or windows."));
    const QCommandLineOption portOption(
        QStringLiteral("port"),
        QStringLiteral("Listen on TCP port <n> (default %1).").arg(palaverix::DefaultPort),
        QStringLiteral("n"), QString::number(palaverix::DefaultPort));
    const QCommandLineOption listenOption(
        QStringLiteral("listen"),
        QStringLiteral("Listen only on IPv4 address <address> (repeatable; default: all)."),
        QStringLiteral("address"));
    const QCommandLineOption noAnnounceOption(
        QStringLiteral("no-announce"),
        QStringLiteral("Do not announce the server on the local network (DNS-SD)."));
    const QCommandLineOption allowOption(
        QStringLiteral("allow"),
        QStringLiteral("Let in only callers from network <cidr>, e.g. 192.168.0.0/16 "
                       "(repeatable; default: everybody)."),
        QStringLiteral("cidr"));
    const QCommandLineOption floodLimitOption(
        QStringLiteral("flood-limit"),
        QStringLiteral("Read at most <bytes> per second from each user once it has sent %1 "
                       "bytes in a burst; a faster sender is held back, not closed (default "
                       "%2; 0: no limit).")
            .arg(palaverix::FloodGate::Burst)
            .arg(palaverix::FloodGate::DefaultRate),
        QStringLiteral("bytes"), QString::number(palaverix::FloodGate::DefaultRate));
    parser.addOption(headlessOption);
    parser.addOption(portOption);
    parser.addOption(listenOption);
    parser.addOption(allowOption);
    parser.addOption(floodLimitOption);
    parser.addOption(noAnnounceOption);
    // process() prints the help or the version and exits the program. This is why wantsHeadless
    // lets those switches through without needing a display.
    parser.process(*app);

    // Options are checked in order. The first bad one prints its error and exits with status 2
    // before any server exists.
    const auto port = palaverix::parsePortOption(u"--port", parser.value(portOption));
    if (!port.ok()) {
        say(port.error);
        return 2;
    }
    const auto listenAddresses =
        palaverix::parseListenAddresses(u"--listen", parser.values(listenOption));
    if (!listenAddresses.ok()) {
        say(listenAddresses.error);
        return 2;
    }
    const auto allowed = palaverix::parseNetworks(u"--allow", parser.values(allowOption));
    if (!allowed.ok()) {
        say(allowed.error);
        return 2;
    }
    const auto floodLimit =
        palaverix::parseFloodLimit(u"--flood-limit", parser.value(floodLimitOption));
    if (!floodLimit.ok()) {
        say(floodLimit.error);
        return 2;
    }

    // Everything is set before start(): the flood limit applies only to users who join afterwards,
    // and the listen addresses are read when listening is set up.
    ChatServer server{port.value};
    server.setListenAddresses(listenAddresses.value);
    server.setAllowedNetworks(allowed.value);
    server.setFloodLimit(floodLimit.value);
    QObject::connect(&server, &ChatServer::callerRefused, app.get(), [](const QString& address) {
        say(QStringLiteral("refused a caller from %1: not in an allowed network").arg(address));
    });
    palaverix::quitOnTerminationSignals(*app);

    std::unique_ptr<TrayShell> shell;
    // Only reached with gui set. reset deletes any earlier shell before it keeps the new one.
    auto showShell = [&] {
        shell.reset(gui->createShell(server, [] { QCoreApplication::quit(); }));
        shell->show();
    };
    // A panel that starts after the programs of the session brings its
    // notification area late; until then the server says what it does on
    // standard error, and looks for the area every few seconds.
    QTimer trayWatch;
    // The console reports stay connected even after the watch later shows a shell. The watch stops
    // itself once an area appears, so the shell is created at most once this way.
    const bool trayAtStart = gui && gui->trayAvailable();
    if (!trayAtStart) {
        reportListening(server, app.get(), port.value);
        if (gui) {
            say(QStringLiteral("no notification area on this desktop; running without tray icon "
                               "until one appears"));
            trayWatch.setInterval(palaverix::TrayWatchInterval);
            QObject::connect(&trayWatch, &QTimer::timeout, [&] {
                if (!gui->trayAvailable())
                    return;
                trayWatch.stop();
                showShell();
                say(QStringLiteral("notification area found; tray icon shown"));
            });
            trayWatch.start();
        }
    }

    // Announced once it listens, with the port it really got.
    std::unique_ptr<palaverix::server::ServiceAnnouncer> announcer;
    if (!parser.isSet(noAnnounceOption)) {
        // listening fires again on every recovery; the null check starts the announcement only
        // once. It uses the port of the first report, which is the one actually bound when --port
        // 0 was given.
        QObject::connect(&server, &ChatServer::listening, app.get(),
                         [&announcer](const QString&, quint16 p, bool) {
                             if (!announcer)
                                 announcer = palaverix::server::announceOnSystemBus(p, say);
                         });
    }

    server.start();
    if (trayAtStart)
        showShell();
    const int rc = app->exec();
    // The shell's unload (when it is still there) closes its windows and
    // shuts the server down; a server without one is shut down here.
    shell.reset();
    announcer.reset();
    server.shutdown();
    // Everything of ours is closed; a system bus that never answered would
    // keep the exit waiting for good.
    if (palaverix::busConnectUnderWay()) {
        // _Exit skips static destructors and exit handlers, and may leave stdio buffers unwritten.
        // stderr is flushed first so that the last messages are kept.
        std::fflush(stderr);
        std::_Exit(rc);
    }
    return rc;
}
