#include "ChatServer.h"
#include "ServerTexts.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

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

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("PalvoSv"));
    QCoreApplication::setApplicationVersion(palaverix::server::serverVersionText());

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Palaverix chat server"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption headless(QStringLiteral("headless"),
                                      QStringLiteral("Run without tray icon or windows."));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Listen on TCP port <n> (default 316)."),
                                  QStringLiteral("n"), QStringLiteral("316"));
    parser.addOption(headless);
    parser.addOption(port);
    parser.process(app);

    bool ok = false;
    const uint portNumber = parser.value(port).toUInt(&ok);
    if (!ok || portNumber > 65535) {
        say(QStringLiteral("invalid port: %1").arg(parser.value(port)));
        return 2;
    }

    ChatServer server{quint16(portNumber)};
    QObject::connect(
        &server, &ChatServer::listening, &app,
        [](const QString& address, quint16 p, bool recovered) {
            say(QStringLiteral("%1 on port %2 (all IPv4 addresses; this machine is %3)")
                    .arg(recovered ? QStringLiteral("listening again")
                                   : QStringLiteral("listening"))
                    .arg(p)
                    .arg(address));
        });
    QObject::connect(&server, &ChatServer::listenFailed, &app, [portNumber](const QString& why) {
        say(QStringLiteral("cannot listen on port %1: %2; retrying every 2 s")
                .arg(portNumber)
                .arg(why));
    });
    installTerminationHandler(app);
    server.start();
    const int rc = app.exec();
    server.shutdown();
    return rc;
}
