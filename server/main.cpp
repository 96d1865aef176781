#include "ChatServer.h"
#include "ServerTexts.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QSystemTrayIcon>

#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

#include "frmMain.h"

using palaverix::server::ChatServer;

namespace {

int g_signalPipe[2] = {-1, -1};

void onTerminateSignal(int) {
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &c, 1);
}

// SIGTERM and SIGINT end the server through the same shutdown as quitting.
void installTerminationHandler(QCoreApplication& app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char c;
        [[maybe_unused]] const auto n = ::read(g_signalPipe[0], &c, 1);
        app.quit();
    });
    struct sigaction sa = {};
    sa.sa_handler = onTerminateSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

void say(const QString& line) {
    std::fprintf(stderr, "PalvoSv: %s\n", qPrintable(line));
    std::fflush(stderr);
}

bool wantsHeadless(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--headless") == 0)
            return true;
    }
    return qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

void reportListening(ChatServer& server, QObject* context, uint port) {
    QObject::connect(
        &server, &ChatServer::listening, context,
        [](const QString& address, quint16 p, bool recovered) {
            say(QStringLiteral("%1 on port %2 (all IPv4 addresses; this machine is %3)")
                    .arg(recovered ? QStringLiteral("listening again")
                                   : QStringLiteral("listening"))
                    .arg(p)
                    .arg(address));
        });
    QObject::connect(&server, &ChatServer::listenFailed, context, [port](const QString& why) {
        say(QStringLiteral("cannot listen on port %1: %2; retrying every 2 s").arg(port).arg(why));
    });
}

} // namespace

int main(int argc, char* argv[]) {
    // Without a display (a service, a console) the server runs on the core
    // application object and needs no window system at all.
    const bool headless = wantsHeadless(argc, argv);
    std::unique_ptr<QCoreApplication> app = headless
                                                ? std::make_unique<QCoreApplication>(argc, argv)
                                                : std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("PalvoSv"));
    QCoreApplication::setApplicationVersion(palaverix::server::serverVersionText());

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Palaverix chat server"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption headlessOption(QStringLiteral("headless"),
                                            QStringLiteral("Run without tray icon or windows."));
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Listen on TCP port <n> (default 316)."),
                                        QStringLiteral("n"), QStringLiteral("316"));
    parser.addOption(headlessOption);
    parser.addOption(portOption);
    parser.process(*app);

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        say(QStringLiteral("invalid port: %1").arg(parser.value(portOption)));
        return 2;
    }

    ChatServer server{quint16(port)};
    installTerminationHandler(*app);

    std::unique_ptr<palaverix::server::frmMain> shell;
    if (!headless && QSystemTrayIcon::isSystemTrayAvailable()) {
        QApplication::setQuitOnLastWindowClosed(false);
        shell = std::make_unique<palaverix::server::frmMain>(server);
        QObject::connect(shell.get(), &palaverix::server::frmMain::quitRequested, app.get(),
                         &QCoreApplication::quit, Qt::QueuedConnection);
    } else {
        if (!headless)
            say(QStringLiteral("no notification area on this desktop; running without tray icon"));
        reportListening(server, app.get(), port);
    }

    server.start();
    if (shell)
        shell->show();
    const int rc = app->exec();
    if (shell)
        shell->unload();
    server.shutdown();
    return rc;
}
