#include "ClientEdition.h"
#include "ClientShell.h"
#include "MODUL_ApplicationBase.h"
#include "frmMain.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QSystemTrayIcon>

#include <cstdio>
#include <memory>

using namespace palaverix::client;

namespace {

bool parsePort(const QString& text, quint16* port) {
    bool ok = false;
    const uint value = text.toUInt(&ok);
    if (!ok || value > 65535)
        return false;
    *port = quint16(value);
    return true;
}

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

    quint16 connectTo = palaverix::DefaultPort;
    if (!parsePort(parser.value(port), &connectTo)) {
        std::fprintf(stderr, "%s: invalid port: %s\n", edition.programName,
                     qPrintable(parser.value(port)));
        return 2;
    }
    quint16 listenOn = connectTo;
    if (parser.isSet(listenPort) && !parsePort(parser.value(listenPort), &listenOn)) {
        std::fprintf(stderr, "%s: invalid listen port: %s\n", edition.programName,
                     qPrintable(parser.value(listenPort)));
        return 2;
    }

    // Our own "--" options are gone; what is left is the command line the
    // settings file path and the /AUTORUN rule work from.
    MODUL_ApplicationBase::setArguments(parser.positionalArguments());

    // The program lives in the tray: hiding the window does not end it, only
    // the window's unload does.
    QApplication::setQuitOnLastWindowClosed(false);

    frmMain window(edition);
    ClientShell shell(window, QSystemTrayIcon::isSystemTrayAvailable());
    QObject::connect(&window, &frmMain::unloaded, app.get(), &QCoreApplication::quit,
                     Qt::QueuedConnection);
    window.client().setConnectPort(connectTo);
    window.client().setListenPort(listenOn);
    window.client().start();
    shell.startHistory();
    return app->exec();
}
