/*
 * Entry point of the browser gateway. It first parses the command line and checks every option,
 * ending with exit code 2 at the first bad one. It then configures an HttpFront (TLS, caller
 * policy, limits, listen addresses) and connects its opened web sockets to a WebGateway, which
 * holds the sessions toward the chat server. Refusals, server reachability and session counts go
 * to the console, with throttling. Listening starts last and is retried each tick until the port
 * can be taken. The lambdas capture locals of main by reference, which stay alive because
 * app.exec() runs in the same frame.
 */
#include "AddressOption.h"
#include "CommonRules.h"
#include "HttpFront.h"
#include "ProgramConsole.h"
#include "RefusalReports.h"
#include "SocketControl.h"
#include "TextTemplate.h"
#include "WebGateway.h"
#include "WebVersion.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>

#include <optional>

using namespace palaverix;
using namespace palaverix::web;

namespace {

constexpr quint16 DefaultWebPort = 8316;
// A refused caller is reported at most this often per address.
constexpr qint64 RefusalReportMs = 60'000;
// The number of sessions is said at most this often.
constexpr qint64 SessionCountReportMs = 60'000;

// A whole number of at least 1 from option, or nothing (said).
std::optional<int> positiveOption(const QCommandLineParser& parser,
                                  const QCommandLineOption& option) {
    // toInt fails on text such as "abc" or on a number beyond int range. "0" and "-3" convert fine
    // but are stopped by the n >= 1 test.
    bool ok = false;
    const int n = parser.value(option).toInt(&ok);
    if (ok && n >= 1)
        return n;
    // names().front() is the long name the option was made with, so the message reads, for
    // example, invalid --sessions-per-address "0".
    say(QStringLiteral("invalid --%1 \"%2\": a whole number of at least 1")
            .arg(option.names().front(), parser.value(option)));
    return std::nullopt;
}

// "HOST" or "HOST:PORT".
std::optional<Upstream> parseServer(const QString& text) {
    Upstream upstream;
    QString host = text;
    // The last colon splits host from port. "chat.lan:4000" gives host chat.lan and port 4000.
    // "a:b:80" leaves host "a:b", which the colon test below refuses, so IPv6 literals are not
    // accepted.
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon >= 0) {
        const auto port = parsePortOption(u"--server", QStringView(text).mid(colon + 1));
        // A port of 0, which --port takes as any free port, names no chat server port and is
        // refused here.
        if (!port.ok() || port.value == 0)
            return std::nullopt;
        upstream.port = port.value;
        host = text.left(colon);
    } else {
        upstream.port = DefaultPort;
    }
    // ":4000" leaves an empty host and is refused, as is any host with a space.
    if (host.isEmpty() || host.contains(u':') || host.contains(u' '))
        return std::nullopt;
    upstream.host = host;
    return upstream;
}

// The names a browser may use for the gateway: its addresses, the
// machine's host names, localhost and the --name values.
QStringList gatewayNames(const QList<QHostAddress>& listenAddresses, const QStringList& extra) {
    // localhost is always in the list, whatever the listen addresses and names are.
    QStringList names{QStringLiteral("localhost")};
    // Without --listen the gateway answers on every interface, so every interface address counts.
    // Only IPv4 addresses are taken from either list.
    const QList<QHostAddress> addresses =
        listenAddresses.isEmpty() ? QNetworkInterface::allAddresses() : listenAddresses;
    for (const QHostAddress& a : addresses) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol)
            names.append(a.toString());
    }
    // Host and domain names are lowercased, as the --name values are below.
    const QString host = QHostInfo::localHostName().toLower();
    if (!host.isEmpty()) {
        names.append(host);
        names.append(host + QStringLiteral(".local"));
        const QString domain = QHostInfo::localDomainName().toLower();
        if (!domain.isEmpty())
            names.append(host + u'.' + domain);
    }
    for (QString name : extra) {
        name = name.toLower();
        // A fully qualified name with its root dot, "Chat.Example.", becomes "chat.example".
        if (name.endsWith(u'.'))
            name.chop(1);
        names.append(name);
    }
    // The first occurrence is kept, so a --name equal to the machine's host name appears once.
    names.removeDuplicates();
    return names;
}

// On success the whole TLS configuration is written to tls. On failure only why is written and tls
// is left as it was.
bool loadTls(const QString& certFile, const QString& keyFile, QSslConfiguration* tls,
             QString* why) {
    // Every certificate in the file is read, in file order, as the chain offered to browsers.
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(certFile, QSsl::Pem);
    if (chain.isEmpty()) {
        *why = QStringLiteral("no PEM certificate in %1").arg(certFile);
        return false;
    }
    QFile file(keyFile);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("cannot read %1: %2").arg(keyFile, file.errorString());
        return false;
    }
    const QByteArray pem = file.readAll();
    // RSA is tried first, then EC. No passphrase is given, so an encrypted key is null both times
    // and is refused.
    QSslKey key(pem, QSsl::Rsa, QSsl::Pem);
    if (key.isNull())
        key = QSslKey(pem, QSsl::Ec, QSsl::Pem);
    if (key.isNull()) {
        *why = QStringLiteral("no unencrypted RSA or EC PEM key in %1").arg(keyFile);
        return false;
    }
    *tls = QSslConfiguration::defaultConfiguration();
    tls->setLocalCertificateChain(chain);
    tls->setPrivateKey(key);
    // Browsers are not asked for certificates of their own.
    tls->setPeerVerifyMode(QSslSocket::VerifyNone);
    return true;
}

QString urlOf(bool tls, const QString& host, quint16 port) {
    const bool defaultPort = port == (tls ? 443 : 80);
    return (tls ? QStringLiteral("https://") : QStringLiteral("http://")) + host +
           (defaultPort ? QString() : u':' + QString::number(port)) + u'/';
}

} // namespace

int main(int argc, char* argv[]) {
    setConsoleName("PalvoWeb");
    sayQtMessages();
    // Two descriptors per browser: its socket and its connection to the
    // chat server.
    raiseDescriptorLimit();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("PalvoWeb"));
    // The beta suffix appears only when the revision number is nonzero.
    QCoreApplication::setApplicationVersion(
        versionNumberText(WebVersion::major, WebVersion::minor) +
        (WebVersion::revision ? QStringLiteral(" [beta %1]").arg(WebVersion::revision)
                              : QString()));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Palaverix in the browser: serves the chat page on the local network and "
                       "takes each browser into the chat as one user of the chat server."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption portOption(
        QStringLiteral("port"),
        QStringLiteral("Serve on TCP port <n> (default %1; 0: any free port, printed).")
            .arg(DefaultWebPort),
        QStringLiteral("n"), QString::number(DefaultWebPort));
    const QCommandLineOption serverOption(
        QStringLiteral("server"),
        QStringLiteral("The chat server, <address>[:port] (default 127.0.0.1:%1).")
            .arg(DefaultPort),
        QStringLiteral("address"), QStringLiteral("127.0.0.1:%1").arg(DefaultPort));
    const QCommandLineOption listenOption(
        QStringLiteral("listen"),
        QStringLiteral("Serve only on IPv4 address <address> (repeatable; default: all)."),
        QStringLiteral("address"));
    const QCommandLineOption allowOption(
        QStringLiteral("allow"),
        QStringLiteral("Let in only browsers from network <cidr>, e.g. 192.168.0.0/16 "
                       "(repeatable; default: everybody)."),
        QStringLiteral("cidr"));
    const QCommandLineOption proxyOption(
        QStringLiteral("trusted-proxy"),
        QStringLiteral("Believe X-Forwarded-For from proxies in network <cidr> (repeatable; "
                       "default: none)."),
        QStringLiteral("cidr"));
    const QCommandLineOption nameOption(
        QStringLiteral("name"),
        QStringLiteral("Answer to host name <name> as well (repeatable); its addresses and the "
                       "machine's host names are always known."),
        QStringLiteral("name"));
    const QCommandLineOption certOption(QStringLiteral("cert"),
                                        QStringLiteral("Serve HTTPS with the PEM certificate "
                                                       "(chain) in <file>; needs --key."),
                                        QStringLiteral("file"));
    const QCommandLineOption keyOption(QStringLiteral("key"),
                                       QStringLiteral("The PEM private key of --cert in <file>."),
                                       QStringLiteral("file"));
    const QCommandLineOption perAddressOption(
        QStringLiteral("connections-per-address"),
        QStringLiteral("Open connections one browser address may hold (default %1).")
            .arg(HttpFront::Limits{}.connectionsPerAddress),
        QStringLiteral("n"), QString::number(HttpFront::Limits{}.connectionsPerAddress));
    const QCommandLineOption sessionsOption(
        QStringLiteral("sessions-per-address"),
        QStringLiteral("Chat sessions one browser address may hold, with a page or waiting for "
                       "it to come back; behind --trusted-proxy, per forwarded address (default "
                       "%1).")
            .arg(WebGateway::DefaultSessionsPerAddress),
        QStringLiteral("n"), QString::number(WebGateway::DefaultSessionsPerAddress));
    for (const auto* o : {&portOption, &serverOption, &listenOption, &allowOption, &proxyOption,
                          &nameOption, &certOption, &keyOption, &perAddressOption, &sessionsOption})
        parser.addOption(*o);
    // process() ends the program by itself for --help, --version and unknown options, before any
    // check below runs.
    parser.process(app);

    // --port, --listen, --allow and --trusted-proxy mean what they mean
    // to the chat server, and are refused alike.
    const auto port = parsePortOption(u"--port", parser.value(portOption));
    // Exit code 2 marks every command-line error in main.
    if (!port.ok()) {
        say(port.error);
        return 2;
    }
    const auto upstream = parseServer(parser.value(serverOption));
    if (!upstream) {
        say(QStringLiteral("invalid --server \"%1\": an address or host name, optionally with "
                           ":port (1-65535)")
                .arg(parser.value(serverOption)));
        return 2;
    }
    auto listenParsed = parseListenAddresses(u"--listen", parser.values(listenOption));
    if (!listenParsed.ok()) {
        say(listenParsed.error);
        return 2;
    }
    // This is a reference into listenParsed, so clearing it below changes the parsed list that the
    // front and the names use.
    QList<QHostAddress>& listenAddresses = listenParsed.value;
    // 0.0.0.0 alone is every address, as no --listen is.
    if (listenAddresses == QList<QHostAddress>{QHostAddress(QHostAddress::AnyIPv4)})
        listenAddresses.clear();
    FrontPolicy policy;
    // --allow and --trusted-proxy go through the same parsing and error path, each filling its own
    // policy list.
    for (const auto& [option, list] : {std::pair{&allowOption, &policy.allowed},
                                       std::pair{&proxyOption, &policy.trustedProxies}}) {
        auto networks =
            parseNetworks(QStringLiteral("--") + option->names().front(), parser.values(*option));
        if (!networks.ok()) {
            say(networks.error);
            return 2;
        }
        *list = std::move(networks.value);
    }
    // Both options are parsed before the test, so a bad value in either one is said, not only the
    // first.
    const auto perAddress = positiveOption(parser, perAddressOption);
    const auto sessionsPerAddress = positiveOption(parser, sessionsOption);
    if (!perAddress || !sessionsPerAddress)
        return 2;
    // Either option alone is an error. Neither means plain HTTP.
    if (parser.isSet(certOption) != parser.isSet(keyOption)) {
        say(QStringLiteral("--cert and --key go together"));
        return 2;
    }
    policy.names = gatewayNames(listenAddresses, parser.values(nameOption));

    HttpFront front;
    if (parser.isSet(certOption)) {
        QSslConfiguration tls;
        QString why;
        // The TLS library is checked before the files are read, so a missing library is reported
        // even when the certificate and key are fine.
        if (!QSslSocket::supportsSsl()) {
            say(QStringLiteral("no TLS library available for --cert"));
            return 2;
        }
        if (!loadTls(parser.value(certOption), parser.value(keyOption), &tls, &why)) {
            say(why);
            return 2;
        }
        front.setTls(tls);
    }
    // This is read back from the front after setTls, so the policy reflects whether HTTPS is
    // really served.
    policy.tls = front.isTls();
    front.setPolicy(policy);
    HttpFront::Limits limits;
    limits.connectionsPerAddress = *perAddress;
    front.setLimits(limits);
    front.setListenAddresses(listenAddresses);

    WebGateway gateway(*upstream);
    gateway.setSessionsPerAddress(*sessionsPerAddress);
    const QString serverText = upstream->host + u':' + QString::number(upstream->port);
    // Each web socket the front opens is handed to the gateway, which decides whether it becomes
    // or rejoins a session.
    QObject::connect(&front, &HttpFront::webSocketOpened, &gateway, &WebGateway::adopt);
    // serverText and the other captured locals live until app.exec() returns, so capture by
    // reference holds.
    QObject::connect(&gateway, &WebGateway::serverUnreachable, [&](const QString& why) {
        say(QStringLiteral(
                "cannot reach the chat server %1: %2; the sessions keep trying every 2 s")
                .arg(serverText, why));
    });
    QObject::connect(&gateway, &WebGateway::serverReachedAgain,
                     [&] { say(QStringLiteral("chat server %1 reached again").arg(serverText)); });
    // As the server does: once a minute per address, from a bounded table
    // however many addresses a scan brings.
    RefusalReports refusals(RefusalReportMs);
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&front, &HttpFront::callerRefused, [&](const QHostAddress& address) {
        // Reports are keyed by the caller's IPv4 number and the time since start. Repeats within a
        // minute from one address are dropped.
        if (!refusals.shouldReport(address.toIPv4Address(), clock.elapsed()))
            return;
        say(QStringLiteral("refused a browser from %1: not in an allowed network")
                .arg(address.toString()));
    });
    // Sessions refused for want of a seat: as throttled as refused callers,
    // in a table of their own.
    RefusalReports seatRefusals(RefusalReportMs);
    QObject::connect(&gateway, &WebGateway::sessionRefused,
                     [&](const QHostAddress& address, WebGateway::Refusal why) {
                         if (!seatRefusals.shouldReport(address.toIPv4Address(), clock.elapsed()))
                             return;
                         // Any refusal other than AddressFull is reported as every seat of the
                         // chat server being taken.
                         if (why == WebGateway::Refusal::AddressFull)
                             say(QStringLiteral("refused a session for %1: it holds %2 sessions, "
                                                "the most one address may (%3 sessions in all)")
                                     .arg(address.toString())
                                     .arg(gateway.sessionsFrom(address))
                                     .arg(gateway.sessionCount()));
                         else
                             say(QStringLiteral("refused a session for %1: all %2 seats of the "
                                                "chat server are taken")
                                     .arg(address.toString())
                                     .arg(gateway.seats()));
                     });
    // The number of sessions when it changed, at most once a minute: a
    // change after a quiet minute at once, later ones together at the end
    // of the minute.
    int reportedCount = 0;
    // Starting a full minute back makes the wait for the first change 0 or less, so that change is
    // said at once.
    qint64 countSaidAt = -SessionCountReportMs;
    QTimer countTimer;
    countTimer.setSingleShot(true);
    auto sayCount = [&] {
        const int count = gateway.sessionCount();
        // A count that returned to the last reported value, such as 3 to 4 to 3 within a minute,
        // is not said again.
        if (count == reportedCount)
            return;
        reportedCount = count;
        countSaidAt = clock.elapsed();
        say(QStringLiteral("browser sessions: %1 (%2 with a page open)")
                .arg(count)
                .arg(gateway.attachedSessions()));
    };
    QObject::connect(&countTimer, &QTimer::timeout, sayCount);
    QObject::connect(&gateway, &WebGateway::sessionCountChanged, [&] {
        // Example: a count said at 10 000 ms and a change at 25 000 ms give a wait of 45 000, so
        // the count as it stands at 70 000 ms is said. Later changes while the timer runs are
        // folded into that one line.
        const qint64 wait = countSaidAt + SessionCountReportMs - clock.elapsed();
        // Counted after the pass that changed it, with its page attached.
        if (!countTimer.isActive())
            countTimer.start(int(qMax<qint64>(0, wait)));
    });

    const QString where = describeAddresses(listenAddresses);
    // The URL shows the first --listen address, else the first --name, else the machine's local
    // IP.
    const QString urlHost = !listenAddresses.isEmpty() ? listenAddresses.front().toString()
                            : parser.isSet(nameOption) ? parser.values(nameOption).front()
                                                       : SocketControl::LocalIP();
    // Like the server: a port that cannot be taken now is tried again every
    // tick, and each change is one line.
    QTimer retry;
    // The interval is the shared tick, which the retry message below gives as 2 s.
    retry.setInterval(TickInterval);
    bool failedBefore = false;
    auto tryListen = [&] {
        QString why;
        if (!front.listen(port.value, &why)) {
            // Only the first failure is said. Later failed tries stay quiet until listening
            // succeeds.
            if (!failedBefore)
                say(QStringLiteral("cannot listen on port %1: %2; retrying every 2 s")
                        .arg(port.value)
                        .arg(why));
            failedBefore = true;
            retry.start();
            return;
        }
        // After success the retry timer stops, and the serving line is said once.
        retry.stop();
        // One call: a name given on the command line is never read as a
        // placeholder.
        say(QStringLiteral("serving %1 (port %2 on %3; chat server %4)")
                .arg(urlOf(front.isTls(), urlHost, front.port()), QString::number(front.port()),
                     where, serverText));
    };
    QObject::connect(&retry, &QTimer::timeout, tryListen);
    quitOnTerminationSignals(app);
    // The first try is made at once. The retry timer runs only after a failure.
    tryListen();
    // The event loop runs until a termination signal makes the application quit.
    return app.exec();
}
