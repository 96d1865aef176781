// Soak driver: starts the server program on a free loopback port, keeps about
// N clients joining, chatting publicly and privately, renaming and leaving at
// random for a while, then checks that
//  - every text reached every user that was present for its whole journey
//    exactly once, and nobody twice;
//  - every private text reached exactly its recipient and its sender, or,
//    when the recipient was gone or renamed, nobody;
//  - the server's open descriptors and memory are back near where they
//    started once everybody has left.
// Hostile users may be among them: flooders that send public texts as fast
// as TCP lets them, and users whose texts are nothing but line feeds. Flood
// control holds them back, so nobody who reads is dropped; should the server
// drop one all the same, it must have had, from every sender, its texts
// without a gap up to where it was cut off. The flood must reach every
// reader in order and without repeats.
#include "Frame.h"
#include "FrameReader.h"
#include "ListeningPort.h"
#include "WaitUntil.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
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
    int length = 0; // of the text as sent, to catch damage on the way
};

enum class Role { Regular, Flooder, LineFeeder };

struct HostileUsers {
    int flooders = 0;
    int lineFeeders = 0;
    int lineFeedIntervalMs = 250;
    int minLineFeeds = 2000;
    int maxLineFeeds = 60000;
};

struct Client {
    int id = 0;
    Role role = Role::Regular;
    std::unique_ptr<QTcpSocket> socket = std::make_unique<QTcpSocket>();
    FrameReader reader;
    QByteArray name; // as the server last confirmed it
    bool customName = false;
    bool renaming = false;
    qint64 greetedAt = -1;
    qint64 leavingAt = -1; // write side shut, waiting for the server to close
    bool gone = false;
    bool closedByServer = false; // without having asked to leave
    qint64 droppedAt = -1;       // closed by the server after its greeting
    int renames = 0;
    int outstanding = 0;         // own texts whose echo has not come back
    std::map<int, int> received; // text id -> count
    std::vector<int> privates;   // private texts it sent or was sent
    quint64 floodSent = 0;
    std::map<int, quint64> floodNext; // flooder id -> next sequence number
    qint64 nextLineFeedsAt = 0;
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
    // A flooder keeps this much queued in its socket, so it sends whenever
    // TCP takes more.
    static constexpr qint64 FloodQueue = 64 * 1024;
    static constexpr int FloodTextSize = 64;
    // A dropped flooder comes back after a client's tick.
    static constexpr qint64 RejoinDelayNs = 2000000000LL;

    Soak(quint16 port, int target, qint64 seconds, long maxRssGrowthKb, HostileUsers hostile)
        : m_port(port), m_target(target), m_seconds(seconds), m_maxRssGrowthKb(maxRssGrowthKb),
          m_hostile(hostile) {}

    int run(qint64 serverPid) {
        const long fdStart = openDescriptors(serverPid);
        const long rssStart = readProcNumber(serverPid, "status", "VmRSS:");

        QTimer actions;
        QObject::connect(&actions, &QTimer::timeout, [this] { step(); });
        actions.start(2);
        QTimer progress;
        QObject::connect(&progress, &QTimer::timeout, [this] { printProgress(); });
        progress.start(60000);
        const qint64 end = now() + m_seconds * 1000000000LL;
        m_flooding = true;
        waitUntil([&] { return now() >= end; }, int(m_seconds * 1000 + 5000));
        m_flooding = false;
        actions.stop();
        progress.stop();

        // Let every echo come back, then everybody leaves. After a flood
        // every reader first works through the flood texts the kernel still
        // holds for it, so the wait for public echoes is long. A private
        // text to a user who renamed or left meanwhile never comes back, so
        // the wait for the other echoes is short.
        const qint64 chatEnd = now();
        if (!waitUntil([&] { return !publicEchoPending(); }, 60000))
            std::printf("soak: public text %zu is still on its way\n", m_firstUnechoed);
        waitUntil([&] { return outstandingTotal() == 0; }, 2000);
        const qint64 echoesBack = now();
        for (auto& c : m_clients)
            leave(*c);
        const bool allGone = waitUntil(
            [&] {
                for (auto& c : m_clients)
                    if (!c->gone)
                        return false;
                return true;
            },
            60000);
        std::printf("soak: after the chatting time, echoes back in %.1f s, everybody gone %.1f s "
                    "later\n",
                    (echoesBack - chatEnd) / 1e9, (now() - echoesBack) / 1e9);
        // The server frees a slot when it sees the close; give it a moment.
        waitUntil([&] { return openDescriptors(serverPid) <= fdStart; }, 10000);
        const long fdEnd = openDescriptors(serverPid);
        const long rssEnd = readProcNumber(serverPid, "status", "VmRSS:");

        const int failures = verify();
        std::printf("soak: %lld s, %d clients at a time, %d joins, %d leaves, %d renames\n",
                    m_seconds, m_target, m_joins, m_leaves, m_renameCount);
        std::printf("soak: texts sent %zu (public %d, private %d, %d of them line feeds only "
                    "with %lld in all), deliveries %lld\n",
                    m_texts.size(), m_publicCount, m_privateCount, m_lineFeedTexts, m_lineFeedsSent,
                    m_deliveries);
        if (m_hostile.flooders > 0)
            std::printf("soak: flood: %d flooder joins, %lld texts sent, %lld deliveries, %lld "
                        "out of order, repeated or damaged\n",
                        m_flooderJoins, m_floodSent, m_floodDeliveries, m_floodDisorder);
        std::printf("soak: lost %d, delivered wrongly %d, damaged %lld\n", m_lost, m_wrong,
                    m_damaged);
        std::printf("soak: closed by the server without leaving: %d well-behaved users, %d "
                    "flooders, %d callers refused before their greeting\n",
                    m_closedByServer, m_flooderDrops, m_refused);
        std::printf("soak: server descriptors %ld -> %ld, RSS %ld kB -> %ld kB\n", fdStart, fdEnd,
                    rssStart, rssEnd);
        int problems = failures;
        // Every user reads all it gets, and flood control holds a flooder to
        // far less than that, so the server has no reason to drop anybody,
        // with or without a flooder among them.
        if (m_closedByServer > 0) {
            std::printf("soak: FAIL clients that kept reading were closed by the server\n");
            ++problems;
        }
        if (m_floodDisorder > 0 || m_damaged > 0) {
            std::printf("soak: FAIL texts arrived out of order, repeated or damaged\n");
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
    // Whether a public text of a sender still there has not come back to it.
    bool publicEchoPending() {
        for (; m_firstUnechoed < m_texts.size(); ++m_firstUnechoed) {
            const Text& t = m_texts[m_firstUnechoed];
            const Client& sender = *m_clients[t.sender];
            if (t.recipient < 0 && t.echoAt < 0 && !sender.gone && sender.leavingAt < 0)
                return true;
        }
        return false;
    }

    int outstandingTotal() const {
        int n = 0;
        for (auto& c : m_clients)
            if (!c->gone && c->leavingAt < 0)
                n += c->outstanding;
        return n;
    }

    int presentCount(Role role) const {
        int n = 0;
        for (auto& c : m_clients)
            if (c->role == role && !c->gone && c->leavingAt < 0)
                ++n;
        return n;
    }

    int regularTarget() const { return m_target - m_hostile.flooders - m_hostile.lineFeeders; }

    void join(Role role = Role::Regular) {
        auto c = std::make_unique<Client>();
        c->id = int(m_clients.size());
        c->role = role;
        Client* raw = c.get();
        QObject::connect(raw->socket.get(), &QIODevice::readyRead, [this, raw] { onData(*raw); });
        QObject::connect(raw->socket.get(), &QAbstractSocket::disconnected,
                         [this, raw] { onClosed(*raw); });
        if (role == Role::Flooder) {
            QObject::connect(raw->socket.get(), &QIODevice::bytesWritten,
                             [this, raw] { flood(*raw); });
            // Left to itself the kernel grows the flooder's send buffer to
            // megabytes, which the server, holding it to its rate, would
            // still be reading a minute after the flooder left.
            QObject::connect(raw->socket.get(), &QAbstractSocket::connected, [raw] {
                raw->socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption,
                                             int(FloodQueue));
            });
            ++m_flooderJoins;
        }
        raw->socket->connectToHost(QStringLiteral("127.0.0.1"), m_port);
        m_clients.push_back(std::move(c));
        ++m_joins;
    }

    void onClosed(Client& c) {
        c.gone = true;
        if (c.leavingAt >= 0)
            return;
        c.closedByServer = true;
        if (c.greetedAt < 0) {
            ++m_refused; // the server was full
        } else if (c.role == Role::Flooder) {
            ++m_flooderDrops;
            m_flooderBackAt = now() + RejoinDelayNs;
        } else {
            c.droppedAt = now();
            ++m_closedByServer;
        }
    }

    // Sends public texts for as long as TCP takes them.
    void flood(Client& c) {
        if (!m_flooding || c.gone || c.greetedAt < 0)
            return;
        while (c.socket->bytesToWrite() < FloodQueue) {
            QByteArray batch;
            for (int i = 0; i < 64; ++i) {
                QByteArray text =
                    'F' + QByteArray::number(c.id) + ':' + QByteArray::number(c.floodSent++) + ' ';
                text.append(FloodTextSize - text.size(), 'f');
                appendFrame(batch, MsgPublic, text);
            }
            c.socket->write(batch);
            m_floodSent += 64;
        }
    }

    void keepHostileUsersThere() {
        if (presentCount(Role::Flooder) < m_hostile.flooders && now() >= m_flooderBackAt)
            join(Role::Flooder);
        if (presentCount(Role::LineFeeder) < m_hostile.lineFeeders)
            join(Role::LineFeeder);
        for (auto& c : m_clients) {
            if (c->gone || c->greetedAt < 0)
                continue;
            if (c->role == Role::Flooder)
                flood(*c);
            else if (c->role == Role::LineFeeder && c->outstanding == 0 &&
                     now() >= c->nextLineFeedsAt) {
                const int lineFeeds =
                    m_hostile.minLineFeeds +
                    int(m_rng.bounded(m_hostile.maxLineFeeds - m_hostile.minLineFeeds + 1));
                sendText(*c, nullptr, QByteArray(lineFeeds, '\n'));
                ++m_lineFeedTexts;
                m_lineFeedsSent += lineFeeds;
                c->nextLineFeedsAt = now() + m_hostile.lineFeedIntervalMs * 1000000LL;
            }
        }
    }

    void printProgress() {
        std::printf("soak: %lld s: %d joins, %zu texts, %lld deliveries, %lld flood deliveries, "
                    "%d well-behaved and %d flooders closed by the server\n",
                    (now() - m_startedAt) / 1000000000LL, m_joins, m_texts.size(), m_deliveries,
                    m_floodDeliveries, m_closedByServer, m_flooderDrops);
        std::fflush(stdout);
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
            if (c.role != Role::Regular || c.gone || c.leavingAt >= 0 || c.greetedAt < 0)
                continue;
            if (needCustomName && (!c.customName || c.renaming))
                continue;
            return &c;
        }
        return nullptr;
    }

    void sendText(Client& from, Client* to, const QByteArray& filler) {
        const int id = int(m_texts.size());
        const QByteArray body = 'T' + QByteArray::number(id) + ' ' + filler;
        Text t;
        t.sender = from.id;
        t.recipient = to ? to->id : -1;
        t.sentAt = now();
        t.length = int(body.size());
        m_texts.push_back(t);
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
        keepHostileUsersThere();
        if (presentCount(Role::Regular) < regularTarget()) {
            join();
            if (presentCount(Role::Regular) < regularTarget() - 8)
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
            sendText(*c, nullptr, randomFiller());
        } else if (roll < 85) {
            if (Client* to = randomClient(true))
                sendText(*c, to, randomFiller());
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

    QByteArray randomFiller() { return QByteArray(int(m_rng.bounded(60)), 'x'); }

    void onFlood(Client& c, QByteArrayView text) {
        ++m_floodDeliveries;
        const qsizetype colon = text.indexOf(':');
        const qsizetype blank = text.indexOf(' ');
        if (text.size() != FloodTextSize || colon < 0 || blank < colon) {
            ++m_damaged;
            return;
        }
        const int flooder = text.sliced(1, colon - 1).toInt();
        const quint64 seq = text.sliced(colon + 1, blank - colon - 1).toULongLong();
        auto [it, first] = c.floodNext.try_emplace(flooder, seq);
        if (it->second != seq) {
            if (m_floodDisorder < 20)
                std::printf("soak: flood text %llu of flooder %d reached client %d when %llu "
                            "was due\n",
                            static_cast<unsigned long long>(seq), flooder, c.id,
                            static_cast<unsigned long long>(it->second));
            ++m_floodDisorder;
        }
        it->second = seq + 1;
    }

    void onData(Client& c) {
        // The socket layer may still signal data for a socket it has closed.
        if (!c.socket->isOpen())
            return;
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
                if (f.code == MsgPublic && f.field2.startsWith('F')) {
                    onFlood(c, f.field2);
                    break;
                }
                if (!f.field2.startsWith('T'))
                    break;
                const int id = f.field2.sliced(1, f.field2.indexOf(' ') - 1).toInt();
                if (id < 0 || id >= int(m_texts.size()))
                    break;
                Text& t = m_texts[id];
                if (f.field2.size() != t.length)
                    ++m_damaged;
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
            const Client& sender = *m_clients[t.sender];
            // A sender the server dropped may have lost its echo with the
            // rest of its queue.
            if (t.recipient < 0 && t.echoAt < 0 && !sender.closedByServer) {
                fail("public text never came back to its sender", id, sender, 0, 1);
                ++m_lost;
            }
        }
        for (const auto& cp : m_clients) {
            const Client& c = *cp;
            if (c.role == Role::Flooder)
                continue; // it reads only to keep flooding
            for (const auto& [id, got] : c.received) {
                const Text& t = m_texts[id];
                const int expected = t.recipient < 0 ? 1 : expectedPrivate(t, c.id);
                if (t.recipient < 0 ? got > 1 : got != expected) {
                    fail("text delivered wrongly", id, c, got, expected);
                    ++m_wrong;
                }
            }
            if (c.greetedAt < 0)
                continue;
            auto first = std::upper_bound(m_texts.begin(), m_texts.end(), c.greetedAt,
                                          [](qint64 at, const Text& t) { return at < t.sentAt; });
            if (c.droppedAt >= 0) {
                verifyCutOff(c, first, fail);
                continue;
            }
            for (int id : c.privates) {
                const int expected = expectedPrivate(m_texts[id], c.id);
                if (expected > 0 && !c.received.count(id)) {
                    fail("private text lost", id, c, 0, expected);
                    ++m_lost;
                }
            }
            for (auto it = first; it != m_texts.end(); ++it) {
                if (c.leavingAt >= 0 && it->sentAt > c.leavingAt)
                    break;
                const bool presentThroughout =
                    it->echoAt >= 0 && (c.leavingAt < 0 || c.leavingAt > it->echoAt);
                const int id = int(it - m_texts.begin());
                if (it->recipient < 0 && presentThroughout && !c.received.count(id)) {
                    fail("public text lost", id, c, 0, 1);
                    ++m_lost;
                }
            }
        }
        return failures;
    }

    // A user the server dropped lost what was queued for it, but from each
    // sender it must have had everything up to the cut: the server relays one
    // sender's texts in order, so a gap followed by a later text is a loss.
    template <typename Fail>
    void verifyCutOff(const Client& c, std::vector<Text>::const_iterator first, Fail& fail) {
        std::map<int, int> gapAt; // sender -> first text missing
        for (auto it = first; it != m_texts.end() && it->sentAt < c.droppedAt; ++it) {
            const int id = int(it - m_texts.begin());
            if (it->sender == c.id || (it->recipient >= 0 && it->recipient != c.id))
                continue;
            if (c.received.count(id)) {
                if (auto gap = gapAt.find(it->sender); gap != gapAt.end()) {
                    fail("text lost before a later one from its sender reached a dropped user",
                         gap->second, c, 0, 1);
                    ++m_lost;
                    gapAt.erase(gap);
                }
            } else if (it->echoAt >= 0) {
                gapAt.try_emplace(it->sender, id);
            }
        }
    }

    quint16 m_port;
    int m_target;
    qint64 m_seconds;
    long m_maxRssGrowthKb;
    HostileUsers m_hostile;
    qint64 m_startedAt = now();
    bool m_flooding = false;
    std::size_t m_firstUnechoed = 0;
    qint64 m_flooderBackAt = 0;
    QRandomGenerator m_rng{20261213};
    std::vector<std::unique_ptr<Client>> m_clients;
    std::vector<Text> m_texts;
    int m_joins = 0, m_leaves = 0, m_renameCount = 0, m_publicCount = 0, m_privateCount = 0;
    long long m_deliveries = 0;
    int m_closedByServer = 0;
    int m_flooderDrops = 0;
    int m_refused = 0;
    int m_flooderJoins = 0;
    long long m_floodSent = 0;
    long long m_floodDeliveries = 0;
    long long m_floodDisorder = 0;
    int m_lineFeedTexts = 0;
    long long m_lineFeedsSent = 0;
    int m_lost = 0;
    int m_wrong = 0;
    long long m_damaged = 0;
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
    const QCommandLineOption flooders(
        QStringLiteral("flooders"),
        QStringLiteral("Users among them that send 64-byte public texts as fast as TCP lets them."),
        QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption lineFeeders(
        QStringLiteral("line-feeders"),
        QStringLiteral("Users among them whose public texts are 2,000 to 60,000 line feeds."),
        QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption lineFeedInterval(
        QStringLiteral("line-feed-interval-ms"),
        QStringLiteral("Pause of a line-feed user between its texts."), QStringLiteral("ms"),
        QStringLiteral("250"));
    parser.addOptions(
        {serverPath, clients, seconds, rssGrowth, flooders, lineFeeders, lineFeedInterval});
    parser.process(app);
    g_clock.start();

    // The server takes a port the system picks and says which; what it says
    // goes on to our standard error.
    QProcess server;
    QByteArray said;
    QObject::connect(&server, &QProcess::readyReadStandardError, [&] {
        const QByteArray bytes = server.readAllStandardError();
        said += bytes;
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    });
    server.start(parser.value(serverPath),
                 {QStringLiteral("--headless"), QStringLiteral("--listen"),
                  QStringLiteral("127.0.0.1"), QStringLiteral("--port"), QStringLiteral("0")});
    if (!server.waitForStarted(10000)) {
        std::printf("soak: cannot start the server\n");
        return 1;
    }
    quint16 port = 0;
    if (!waitUntil([&] { return (port = listeningPortIn(said)) != 0; }, 20000)) {
        std::printf("soak: the server does not listen\n");
        return 1;
    }
    QDeadlineTimer settle(3000);
    while (!settle.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    HostileUsers hostile;
    hostile.flooders = parser.value(flooders).toInt();
    hostile.lineFeeders = parser.value(lineFeeders).toInt();
    hostile.lineFeedIntervalMs = parser.value(lineFeedInterval).toInt();
    Soak soak(port, parser.value(clients).toInt(), parser.value(seconds).toLongLong(),
              parser.value(rssGrowth).toLong(), hostile);
    const int rc = soak.run(server.processId());
    server.terminate();
    server.waitForFinished(10000);
    if (server.exitCode() != 0) {
        std::printf("soak: FAIL the server exited with %d\n", server.exitCode());
        return 1;
    }
    return rc;
}
