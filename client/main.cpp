#include "AddressOption.h"
#include "BusConnection.h"
#include "ClientEdition.h"
#include "ClientShell.h"
#include "MODUL_ApplicationBase.h"
#include "ProgramConsole.h"
#include "QuitDeadline.h"
#include "frmMain.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QSessionManager>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace palaverix::client;

namespace {

// --help and --version answer on the console, also where no display is.
bool wantsTextOnly(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        for (const char* option : {"-h", "-?", "--help", "--help-all", "-v", "--version"}) {
            if (qstrcmp(argv[i], option) == 0)
                return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char* argv[]) {
    // CMake names the edition this program is built as.
    const ClientEdition& edition = PALAVERIX_CLIENT_EDITION();

    const std::unique_ptr<QCoreApplication> app =
        wantsTextOnly(argc, argv) ? std::make_unique<QCoreApplication>(argc, argv)
                                  : std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(edition.programName));
    QCoreApplication::setApplicationVersion(edition.versionLine());

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Palaverix chat client"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral("Connect to and listen on TCP port <n> (default %1).")
            .arg(palaverix::DefaultPort),
        QStringLiteral("n"), QString::number(palaverix::DefaultPort));
    const QCommandLineOption listenPort(
        QStringLiteral("listen-port"),
        QStringLiteral("Listen on TCP port <n> instead, so that two clients can run on one "
                       "machine."),
        QStringLiteral("n"));
    parser.addOption(port);
    parser.addOption(listenPort);
    parser.addPositionalArgument(QStringLiteral("/AUTORUN"),
                                 QStringLiteral("Start without showing the window."),
                                 QStringLiteral("[/AUTORUN]"));
    parser.process(*app);

    const auto connectTo = palaverix::parsePortOption(u"--port", parser.value(port));
    if (!connectTo.ok()) {
        std::fprintf(stderr, "%s: %s\n", edition.programName, qPrintable(connectTo.error));
        return 2;
    }
    const auto listenOn =
        parser.isSet(listenPort)
            ? palaverix::parsePortOption(u"--listen-port", parser.value(listenPort))
            : connectTo;
    if (!listenOn.ok()) {
        std::fprintf(stderr, "%s: %s\n", edition.programName, qPrintable(listenOn.error));
        return 2;
    }

    // Our own "--" options are gone; what is left is the command line the
    // settings file path and the /AUTORUN rule work from.
    MODUL_ApplicationBase::setArguments(parser.positionalArguments());

    // The program lives in the tray: hiding the window does not end it, only
    // the window's unload does.
    QApplication::setQuitOnLastWindowClosed(false);

    int rc = 0;
    // Outlives the window: it bounds the whole way out, to the process end.
    QuitDeadline deadline;
    {
        frmMain window(edition);
        ClientShell shell(window, QSystemTrayIcon::isSystemTrayAvailable());
        QObject::connect(&window, &frmMain::unloaded, app.get(), &QCoreApplication::quit,
                         Qt::QueuedConnection);
        QObject::connect(&window, &frmMain::unloading, &window,
                         [&deadline, &shell] { deadline.start(shell.lastWords()); });
        // Every way out is the tray's Quit: a termination signal (the next
        // pass, so that what arrived with it is handled first), the session's
        // end and a quit from elsewhere.
        palaverix::quitOnTerminationSignals(
            *app, &window, [&window] { QTimer::singleShot(0, &window, &frmMain::unload); });
        QObject::connect(qApp, &QGuiApplication::commitDataRequest, &window,
                         [&window](QSessionManager&) { window.unload(); });
        QObject::connect(app.get(), &QCoreApplication::aboutToQuit, &window, &frmMain::unload);
        window.client().setConnectPort(connectTo.value);
        window.client().setListenPort(listenOn.value);
        window.client().start();
        shell.startHistory();
        rc = app->exec();
        // The shell and the window end here; an end that did not pass the
        // unload passes it now.
    }
    // A bus that never answered would keep the exit waiting for good.
    if (palaverix::busConnectUnderWay()) {
        std::fflush(stderr);
        std::_Exit(rc);
    }
    return rc;
}
