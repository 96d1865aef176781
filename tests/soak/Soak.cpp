// Soak driver: starts the server program on a free loopback port, keeps about
// N clients joining, chatting publicly and privately, renaming and leaving at
// random for a while, then checks that
//  - every text reached every user that was present for its whole journey
//    exactly once, and nobody twice;
//  - every private text reached exactly its recipient and its sender, or,
//    when the recipient was gone or renamed, nobody;
//  - the server's open descriptors and memory are back near where they
//    started once everybody has left.
#include "Frame.h"
#include "FrameReader.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

using namespace palaverix;

namespace {

QElapsedTimer g_clock;
qint64 now() {
    return g_clock.nsecsElapsed();
}

struct Text {
    int sender = -1;
    int recipient = -1; // client id for a private text, -1 for public
    qint64 sentAt = 0;
    qint64 echoAt = -1;
    int echoes = 0;
};

struct Client {
    int id = 0;
    std::unique_ptr<QTcpSocket> socket = std::make_unique<QTcpSocket>();
    FrameReader reader;
    QByteArray name; // as the server last confirmed it
    bool customName = false;
    bool renaming = false;
    qint64 greetedAt = -1;
    qint64 leavingAt = -1; // write side shut, waiting for the server to close
    bool gone = false;
    bool closedByServer = false; // without having asked to leave
    int renames = 0;
    int outstanding = 0;         // own texts whose echo has not come back
    std::map<int, int> received; // text id -> count
    std::vector<int> privates;   // private texts it sent or was sent
};

long readProcNumber(qint64 pid, const char* file, const char* key) {
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').first().toLong();
    }
    return -1;
}

long openDescriptors(qint64 pid) {
    return long(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                    .entryList(QDir::NoDotAndDotDot | QDir::System)
                    .size());
}

class Soak {
public:
    static constexpr int MaxTextsInFlight = 64;

    Soak(quint16 port, int target, qint64 seconds, long maxRssGrowthKb)
        : m_port(port), m_target(target), m_seconds(seconds), m_maxRssGrowthKb(maxRssGrowthKb) {}

    int run(qint64 serverPid) {
        const long fdStart = openDescriptors(serverPid);
        const long rssStart = readProcNumber(serverPid, "status", "VmRSS:");

        QTimer actions;
        QObject::connect(&actions, &QTimer::timeout, [this] { step(); });
        actions.start(2);
        const qint64 end = now() + m_seconds * 1000000000LL;
        waitUntil([&] { return now() >= end; }, int(m_seconds * 1000 + 5000));
        actions.stop();

        // Let every echo come back, then everybody leaves.
        waitUntil([&] { return outstandingTotal() == 0; }, 20000);
        for (auto& c : m_clients)
            leave(*c);
        const bool allGone = waitUntil(
            [&] {
                for (auto& c : m_clients)
                    if (!c->gone)
                        return false;
                return true;
            },
            30000);
        // The server frees a slot when it sees the close; give it a moment.
        waitUntil([&] { return openDescriptors(serverPid) <= fdStart; }, 10000);
        const long fdEnd = openDescriptors(serverPid);
        const long rssEnd = readProcNumber(serverPid, "status", "VmRSS:");

        const int failures = verify();
        std::printf("soak: %lld s, %d clients at a time, %d joins, %d leaves, %d renames\n",
                    m_seconds, m_target, m_joins, m_leaves, m_renameCount);
        std::printf("soak: texts sent %zu (public %d, private %d), deliveries %lld\n",
                    m_texts.size(), m_publicCount, m_privateCount, m_deliveries);
        std::printf("soak: clients closed by the server without leaving: %d\n", m_closedByServer);
        std::printf("soak: server descriptors %ld -> %ld, RSS %ld kB -> %ld kB\n", fdStart, fdEnd,
                    rssStart, rssEnd);
        int problems = failures;
        if (m_closedByServer > 0) {
            std::printf("soak: FAIL clients that kept reading were closed by the server\n");
            ++problems;
        }
        if (!allGone) {
            std::printf("soak: FAIL some clients were never closed by the server\n");
            ++problems;
        }
        if (fdEnd > fdStart) {
            std::printf("soak: FAIL server holds %ld descriptors more than at start\n",
                        fdEnd - fdStart);
            ++problems;
        }
        if (m_maxRssGrowthKb >= 0 && rssEnd > rssStart + m_maxRssGrowthKb) {
            std::printf("soak: FAIL server memory grew by %ld kB\n", rssEnd - rssStart);
            ++problems;
        }
        if (m_texts.empty() || m_deliveries == 0) {
            std::printf("soak: FAIL nothing was exchanged\n");
            ++problems;
        }
        std::printf("soak: %s\n", problems == 0 ? "PASS" : "FAIL");
        return problems == 0 ? 0 : 1;
    }

private:
    template <typename Pred> bool waitUntil(Pred pred, int ms) {
        QDeadlineTimer deadline(ms);
        while (!pred()) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }

    int outstandingTotal() const {
        int n = 0;
        for (auto& c : m_clients)
            if (!c->gone && c->leavingAt < 0)
                n += c->outstanding;
        return n;
    }

    int presentCount() const {
        int n = 0;
        for (auto& c : m_clients)
            if (!c->gone && c->leavingAt < 0)
                ++n;
        return n;
    }

    void join() {
        auto c = std::make_unique<Client>();
        c->id = int(m_clients.size());
        Client* raw = c.get();
        QObject::connect(raw->socket.get(), &QIODevice::readyRead, [this, raw] { onData(*raw); });
        QObject::connect(raw->socket.get(), &QAbstractSocket::disconnected,
                         [raw] { raw->gone = true; });
        raw->socket->connectToHost(QStringLiteral("127.0.0.1"), m_port);
        m_clients.push_back(std::move(c));
        ++m_joins;
    }

    void leave(Client& c) {
        if (c.gone || c.leavingAt >= 0)
            return;
        c.leavingAt = now();
        // Half-close: the server still delivers what it sent before it saw
        // the close, and this client reads it all.
        if (c.socket->state() == QAbstractSocket::ConnectedState)
            ::shutdown(int(c.socket->socketDescriptor()), SHUT_WR);
        else
            c.gone = true;
        ++m_leaves;
    }

    Client* randomClient(bool needCustomName) {
        for (int tries = 0; tries < 16 && !m_clients.empty(); ++tries) {
            Client& c = *m_clients[m_rng.bounded(int(m_clients.size()))];
            if (c.gone || c.leavingAt >= 0 || c.greetedAt < 0)
                continue;
            if (needCustomName && (!c.customName || c.renaming))
                continue;
            return &c;
        }
        return nullptr;
    }

    void sendText(Client& from, Client* to) {
        const int id = int(m_texts.size());
        Text t;
        t.sender = from.id;
        t.recipient = to ? to->id : -1;
        t.sentAt = now();
        m_texts.push_back(t);
        const QByteArray body =
            'T' + QByteArray::number(id) + ' ' + QByteArray(int(m_rng.bounded(60)), 'x');
        if (to)
            from.socket->write(buildFrame(MsgPrivate, to->name, body));
        else
            from.socket->write(buildFrame(MsgPublic, body));
        ++from.outstanding;
        ++(to ? m_privateCount : m_publicCount);
        if (to) {
            from.privates.push_back(id);
            if (to != &from)
                to->privates.push_back(id);
        }
    }

    void step() {
        if (presentCount() < m_target) {
            join();
            if (presentCount() < m_target - 8)
                return; // fill up first
        }
        const int roll = int(m_rng.bounded(100));
        Client* c = randomClient(false);
        if (!c)
            return;
        // Texts wait while many are under way, so a slow machine (or a
        // sanitizer build) meets a lighter load instead of readers that fall
        // behind and get dropped.
        if (roll < 85 && outstandingTotal() >= MaxTextsInFlight)
            return;
        if (roll < 55) {
            sendText(*c, nullptr);
        } else if (roll < 85) {
            if (Client* to = randomClient(true))
                sendText(*c, to);
        } else if (roll < 95) {
            if (!c->renaming) {
                c->renaming = true;
                c->socket->write(buildFrame(MsgName, 'n' + QByteArray::number(c->id) + '_' +
                                                         QByteArray::number(++c->renames)));
                ++m_renameCount;
            }
        } else if (c->outstanding == 0 && !c->renaming) {
            leave(*c);
        }
    }

    void onData(Client& c) {
        c.reader.feed(c.socket->readAll(), [&](const FrameView& f) {
            switch (f.code) {
            case MsgName:
                c.name = f.field1.toByteArray();
                c.customName = !c.name.startsWith('#');
                c.renaming = false;
                break;
            case MsgUserList:
                if (c.greetedAt < 0)
                    c.greetedAt = now();
                break;
            case MsgPublic:
            case MsgPrivate: {
                if (!f.field2.startsWith('T'))
                    break;
                const int id = f.field2.sliced(1, f.field2.indexOf(' ') - 1).toInt();
                if (id < 0 || id >= int(m_texts.size()))
                    break;
                Text& t = m_texts[id];
                ++c.received[id];
                ++m_deliveries;
                if (t.sender == c.id && (t.recipient != c.id || c.received[id] == 1)) {
                    if (t.echoAt < 0) {
                        t.echoAt = now();
                        --c.outstanding;
                    }
                    ++t.echoes;
                }
                break;
            }
            default:
                break;
            }
        });
    }

    // Per client: what it got, and the texts sent while it was there (texts
    // are in sending order, so that window is found by binary search).
    int verify() {
        int failures = 0;
        auto fail = [&](const char* what, int textId, const Client& c, int got, int expected) {
            if (failures < 20) {
                const Text& t = m_texts[textId];
                std::printf("soak: FAIL %s (text %d from %d to %d, echo %s; client %d got %d, "
                            "expected %d, %s)\n",
                            what, textId, t.sender, t.recipient,
                            t.echoAt >= 0 ? "came back" : "never came", c.id, got, expected,
                            c.closedByServer   ? "closed by the server"
                            : c.leavingAt >= 0 ? "left on its own"
                                               : "stayed");
            }
            ++failures;
        };
        auto expectedPrivate = [](const Text& t, int clientId) {
            if (t.echoAt < 0 || (clientId != t.sender && clientId != t.recipient))
                return 0;
            return t.sender == t.recipient ? 2 : 1;
        };
        for (int id = 0; id < int(m_texts.size()); ++id) {
            const Text& t = m_texts[id];
            if (t.recipient < 0 && t.echoAt < 0)
                fail("public text never came back to its sender", id, *m_clients[t.sender], 0, 1);
        }
        for (const auto& cp : m_clients) {
            const Client& c = *cp;
            for (const auto& [id, got] : c.received) {
                const Text& t = m_texts[id];
                const int expected = t.recipient < 0 ? 1 : expectedPrivate(t, c.id);
                if (t.recipient < 0 ? got > 1 : got != expected)
                    fail("text delivered wrongly", id, c, got, expected);
            }
            for (int id : c.privates) {
                const int expected = expectedPrivate(m_texts[id], c.id);
                if (expected > 0 && !c.received.count(id))
                    fail("private text lost", id, c, 0, expected);
            }
            if (c.greetedAt < 0)
                continue;
            auto first = std::upper_bound(m_texts.begin(), m_texts.end(), c.greetedAt,
                                          [](qint64 at, const Text& t) { return at < t.sentAt; });
            for (auto it = first; it != m_texts.end(); ++it) {
                if (c.leavingAt >= 0 && it->sentAt > c.leavingAt)
                    break;
                const bool presentThroughout =
                    it->echoAt >= 0 && (c.leavingAt < 0 || c.leavingAt > it->echoAt);
                const int id = int(it - m_texts.begin());
                if (it->recipient < 0 && presentThroughout && !c.received.count(id))
                    fail("public text lost", id, c, 0, 1);
            }
        }
        return failures;
    }

    quint16 m_port;
    int m_target;
    qint64 m_seconds;
    long m_maxRssGrowthKb;
    QRandomGenerator m_rng{20261213};
    std::vector<std::unique_ptr<Client>> m_clients;
    std::vector<Text> m_texts;
    int m_joins = 0, m_leaves = 0, m_renameCount = 0, m_publicCount = 0, m_privateCount = 0;
    long long m_deliveries = 0;
    int m_closedByServer = 0;
};

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption serverPath(QStringLiteral("server"), QStringLiteral("Server program."),
                                        QStringLiteral("path"));
    const QCommandLineOption clients(QStringLiteral("clients"),
                                     QStringLiteral("Clients at a time."), QStringLiteral("n"),
                                     QStringLiteral("256"));
    const QCommandLineOption seconds(QStringLiteral("seconds"), QStringLiteral("Chatting time."),
                                     QStringLiteral("s"), QStringLiteral("60"));
    const QCommandLineOption rssGrowth(
        QStringLiteral("max-rss-growth-kb"),
        QStringLiteral("Largest allowed growth of the server's memory, -1 for no check."),
        QStringLiteral("kB"), QStringLiteral("32768"));
    parser.addOptions({serverPath, clients, seconds, rssGrowth});
    parser.process(app);
    g_clock.start();

    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();

    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(parser.value(serverPath),
                 {QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port)});
    if (!server.waitForStarted(10000)) {
        std::printf("soak: cannot start the server\n");
        return 1;
    }
    // Wait until it accepts.
    QDeadlineTimer deadline(20000);
    for (;;) {
        QTcpSocket s;
        s.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (s.waitForConnected(1000)) {
            s.abort();
            break;
        }
        if (deadline.hasExpired()) {
            std::printf("soak: the server does not listen\n");
            return 1;
        }
    }
    QDeadlineTimer settle(3000);
    while (!settle.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    Soak soak(port, parser.value(clients).toInt(), parser.value(seconds).toLongLong(),
              parser.value(rssGrowth).toLong());
    const int rc = soak.run(server.processId());
    server.terminate();
    server.waitForFinished(10000);
    if (server.exitCode() != 0) {
        std::printf("soak: FAIL the server exited with %d\n", server.exitCode());
        return 1;
    }
    return rc;
}
