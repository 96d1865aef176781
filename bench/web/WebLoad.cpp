// Browser users through the gateway: --pages WebSocket clients say hello to
// a running PalvoWeb (which takes each into a running PalvoSv), wait until
// every one is in the chat, then some of them send public texts:
//
//   --mode rate       --rate texts per second in all, spread over the senders
//   --mode saturate   every sender keeps --window texts in flight (a text is
//                     answered when its own echo reaches its sender)
//
// for --duration seconds, then up to --drain seconds for texts under way.
// Each text carries "~<sender>~<sequence>~<send time, ns>~" and a filler;
// every page finds these in the log lines it is sent, so latency is
// measured from the sender to each receiving page, and deliveries are
// counted exactly (a delivery is one text shown on one page). With
// --web-pid and --server-pid the CPU time both used while sending and the
// gateway's memory are reported.
//
// The pages are plain sockets on one epoll loop that speak just enough of
// the WebSocket protocol (masked frames out, pings answered): the load
// generator shares the machine with what it measures, and a page costs it
// one read per message instead of a toolkit's socket machinery.
#include "LatencyHistogram.h"
#include "MachineLoad.h"
#include "MonotonicClock.h"
#include "ProcessProbe.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QUrl>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <string_view>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using palaverix::bench::LatencyHistogram;
using palaverix::bench::MachineLoad;
using palaverix::bench::monotonicNs;
using palaverix::bench::processCpuSeconds;
using palaverix::bench::ProcessProbe;

namespace {

// Settings from the command line. main checks them before a Load is made, so pages, window and
// duration are at least 1 and rate is positive. A pid of 0 means that process is not measured.
struct Options {
    QString host;
    quint16 port = 0;
    int pages = 256;
    int senders = 8;
    bool saturate = false;
    double rate = 10;
    int window = 32;
    int duration = 10;
    int drain = 5;
    int size = 64;
    int webPid = 0;
    int serverPid = 0;
};

// One browser page: its socket, its place in m_pages and in epoll's event data, and how far it has
// come (connected, upgraded to WebSocket, in the chat).
struct Page {
    int fd = -1;
    int index = 0;
    bool connected = false;
    bool upgraded = false;
    bool inChat = false;
    std::string in;       // received, not yet taken apart
    std::size_t inAt = 0; // where the unread part of in starts
    std::string message;  // fragments of the message being received
    std::string out;      // not yet taken by the kernel
    // Texts this page has sent. The next text carries this count as its sequence number and, once
    // incremented, as its request id, so ids start at 1.
    qint64 sent = 0;
};

// One masked client frame (the mask is fixed: the gateway only has to
// unmask, and the bytes are those of any browser's frame).
void appendFrame(std::string& out, unsigned char opcode, std::string_view payload) {
    // Every frame is final (FIN bit with the opcode) and masked (top bit of the length byte), as a
    // client's frames must be.
    static constexpr unsigned char kMask[4] = {0x5a, 0x3c, 0x96, 0xe1};
    out += char(0x80 | opcode);
    const std::size_t n = payload.size();
    // The length takes 7 bits, or 126 and a 16-bit length, or 127 and a 64-bit length, both
    // big-endian. A 64-byte text costs 2 header bytes plus the 4 of the mask.
    if (n < 126) {
        out += char(0x80 | n);
    } else if (n <= 0xFFFF) {
        out += char(0x80 | 126);
        out += char(n >> 8);
        out += char(n & 0xFF);
    } else {
        out += char(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            out += char((std::uint64_t(n) >> shift) & 0xFF);
    }
    out.append(reinterpret_cast<const char*>(kMask), 4);
    // Each payload byte is XORed with the mask byte at its position modulo 4.
    for (std::size_t i = 0; i < n; ++i)
        out += char(payload[i] ^ kMask[i % 4]);
}

// Drives every page through one epoll loop. run connects the pages, and loop moves through the
// phases and hands socket events to writable and readable. frames and onMessage take what arrives
// apart, send writes texts, and report prints the results.
class Load {
public:
    explicit Load(const Options& o) : m_o(o) {}

    // Returns the process's exit code: 2 when setup or a page fails, otherwise report's.
    int run() {
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
        if (m_epoll < 0)
            return fail("no epoll");
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(m_o.port);
        if (inet_pton(AF_INET, qPrintable(m_o.host), &to.sin_addr) != 1)
            return fail("the gateway's address must be an IPv4 address");
        m_pages.resize(size_t(m_o.pages));
        for (int i = 0; i < m_o.pages; ++i) {
            Page& p = m_pages[size_t(i)];
            p.index = i;
            // The non-blocking connect usually returns EINPROGRESS. The page's first EPOLLOUT then
            // tells that it is connected, and writable answers that with the upgrade request.
            p.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            const int one = 1;
            // TCP_NODELAY sends each small frame at once instead of holding it back for more,
            // which would add to the measured latency.
            setsockopt(p.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            if (connect(p.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 &&
                errno != EINPROGRESS)
                return fail("cannot connect to the gateway");
            epoll_event e = {};
            e.events = EPOLLIN | EPOLLOUT;
            // The page's index goes into the event, so an event leads straight to its Page.
            e.data.u32 = std::uint32_t(i);
            epoll_ctl(m_epoll, EPOLL_CTL_ADD, p.fd, &e);
        }
        const QByteArray authority = m_o.host.toLatin1() + ':' + QByteArray::number(m_o.port);
        // The upgrade request is the same for every page and is built once.
        m_upgrade = "GET /ws HTTP/1.1\r\nHost: " + authority.toStdString() +
                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                    "Origin: http://" +
                    authority.toStdString() + "\r\n\r\n";
        // Joining gets 60 seconds for every page to reach the chat.
        m_deadline = qint64(monotonicNs()) + 60'000'000'000;
        return loop();
    }

private:
    enum class Phase { Joining, Settling, Sending, Draining };

    // Phases come in a fixed order. Joining lasts until every page is in the chat (onMessage),
    // then Settling for one second and Sending for --duration. Draining lasts until every delivery
    // has arrived or --drain runs out. Each phase sets m_deadline for its own end.
    int loop() {
        std::vector<epoll_event> events(size_t(m_o.pages));
        for (;;) {
            const qint64 now = qint64(monotonicNs());
            if (m_phase == Phase::Joining && now >= m_deadline)
                return fail("not every page got into the chat");
            if (m_phase == Phase::Settling && now >= m_deadline)
                startSending(now);
            if (m_phase == Phase::Sending) {
                // In rate mode a late loop catches up. At 10 texts a second, sends are 100 ms
                // apart, so waking 250 ms after m_nextSend sends three texts at once, round-robin
                // over the senders.
                while (!m_o.saturate && now >= m_nextSend) {
                    send(*m_senders[m_next++ % m_senders.size()]);
                    m_nextSend += qint64(1e9 / m_o.rate);
                }
                if (now >= m_deadline)
                    stopSending(now);
            }
            if (m_phase == Phase::Draining && (m_deliveries >= m_expected || now >= m_deadline))
                return report();
            qint64 wake = m_deadline;
            if (m_phase == Phase::Sending && !m_o.saturate)
                wake = std::min(wake, m_nextSend);
            // The wait rounds up to whole milliseconds, so it does not wake just before the
            // deadline and spin: 1,500,001 ns left gives 2 ms. It never waits more than a second,
            // and a time already passed gives 0.
            const int timeoutMs =
                int(std::clamp<qint64>((wake - now + 999'999) / 1'000'000, 0, 1000));
            const int n = epoll_wait(m_epoll, events.data(), int(events.size()), timeoutMs);
            for (int k = 0; k < n; ++k) {
                Page& p = m_pages[events[size_t(k)].data.u32];
                // Errors and hang-ups are checked first, so a broken socket is neither written nor
                // read.
                if (events[size_t(k)].events & (EPOLLERR | EPOLLHUP))
                    return fail("a page was closed");
                if (events[size_t(k)].events & EPOLLOUT && !writable(p))
                    return fail("a page could not write");
                if (events[size_t(k)].events & EPOLLIN && !readable(p))
                    return fail(m_why);
            }
        }
    }

    // The first EPOLLOUT means the connect finished, so the upgrade request is queued then.
    bool writable(Page& p) {
        if (!p.connected) {
            p.connected = true;
            p.out = m_upgrade;
        }
        return flush(p);
    }

    // Writes what the kernel takes; watches for room only while some waits.
    bool flush(Page& p) {
        while (!p.out.empty()) {
            const ssize_t n = ::send(p.fd, p.out.data(), p.out.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EAGAIN)
                break;
            // A send that takes 0 bytes, or any error but EAGAIN, counts as a failed page.
            if (n <= 0)
                return false;
            p.out.erase(0, size_t(n));
        }
        epoll_event e = {};
        // EPOLLOUT is asked for only while bytes wait. The wait is level-triggered, so asking for
        // it with an empty buffer would wake the loop at once on every turn.
        e.events = p.out.empty() ? std::uint32_t(EPOLLIN) : std::uint32_t(EPOLLIN | EPOLLOUT);
        e.data.u32 = std::uint32_t(p.index);
        epoll_ctl(m_epoll, EPOLL_CTL_MOD, p.fd, &e);
        return true;
    }

    bool readable(Page& p) {
        char buffer[64 * 1024];
        for (;;) {
            // The socket is read until it has nothing more (EAGAIN); a read of 0 means the gateway
            // closed the page.
            const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
            if (n < 0 && errno == EAGAIN)
                break;
            if (n <= 0) {
                m_why = "a page was closed";
                return false;
            }
            p.in.append(buffer, size_t(n));
        }
        // One time is taken after reading, so every message from this read gets the same receive
        // time.
        const qint64 now = qint64(monotonicNs());
        if (!p.upgraded) {
            // Before the upgrade, bytes wait for the end of the response headers, and only a 101
            // status lets the page on. Frames may follow the headers in the same read, so inAt
            // starts just after them.
            const std::size_t end = p.in.find("\r\n\r\n");
            if (end == std::string::npos)
                return true;
            if (p.in.compare(0, 12, "HTTP/1.1 101") != 0) {
                m_why = "the gateway refused a page";
                return false;
            }
            p.upgraded = true;
            p.inAt = end + 4;
            // Once upgraded, the page says hello as its first frame.
            appendFrame(p.out, 0x1, R"({"t":"hello","lang":"en"})");
            if (!flush(p))
                return false;
        }
        if (!frames(p, now))
            return false;
        // Keep only the unread part.
        p.in.erase(0, p.inAt);
        p.inAt = 0;
        return true;
    }

    // Takes the complete frames apart.
    bool frames(Page& p, qint64 now) {
        for (;;) {
            const std::string_view in(p.in.data() + p.inAt, p.in.size() - p.inAt);
            if (in.size() < 2)
                return true;
            const auto b0 = static_cast<unsigned char>(in[0]);
            const auto b1 = static_cast<unsigned char>(in[1]);
            std::size_t head = 2;
            std::uint64_t length = b1 & 0x7F;
            // Lengths 126 and 127 announce a 16- or 64-bit big-endian length after the first two
            // bytes. Until those bytes are in, the frame waits.
            if (length == 126) {
                if (in.size() < 4)
                    return true;
                length = std::uint64_t(static_cast<unsigned char>(in[2])) << 8 |
                         static_cast<unsigned char>(in[3]);
                head = 4;
            } else if (length == 127) {
                if (in.size() < 10)
                    return true;
                length = 0;
                for (int i = 2; i < 10; ++i)
                    length = length << 8 | static_cast<unsigned char>(in[size_t(i)]);
                head = 10;
            }
            if (b1 & 0x80)
                head += 4; // a server does not mask; skipped if it did
            if (in.size() < head + length)
                return true;
            const std::string_view payload = in.substr(head, size_t(length));
            p.inAt += head + size_t(length);
            switch (b0 & 0x0F) {
            case 0x0:
            case 0x1:
                // Opcodes 0 and 1 are handled alike. A final frame with no fragments before it is
                // read in place without copying; otherwise fragments gather in message until the
                // final one.
                if (b0 & 0x80 && p.message.empty()) {
                    onMessage(p, payload, now);
                } else {
                    p.message.append(payload);
                    if (b0 & 0x80) {
                        onMessage(p, p.message, now);
                        p.message.clear();
                    }
                }
                break;
            case 0x8:
                m_why = "a page was closed";
                return false;
            // A ping is answered by a pong with the same payload.
            case 0x9:
                appendFrame(p.out, 0xA, payload);
                if (!flush(p))
                    return false;
                break;
            // Binary frames and pongs are ignored.
            default:
                break;
            }
        }
    }

    // A page is in the chat once a status message says it is connected. The last page to get there
    // starts Settling, which gives one more second before sending.
    void onMessage(Page& p, std::string_view message, qint64 now) {
        if (!p.inChat && message.find(R"("t":"status","connected":true)") != message.npos) {
            p.inChat = true;
            if (++m_inChat == m_o.pages) {
                m_phase = Phase::Settling;
                m_deadline = now + 1'000'000'000;
            }
        }
        // The sender sits between the first and second tildes and the send time between the third
        // and fourth; the sequence is not read. In "~3~41~123456789~xxx" the sender is 3 and the
        // time 123456789 ns. The scan resumes after the fourth tilde, so several texts in one
        // message all count.
        std::size_t at = 0;
        while ((at = message.find('~', at)) != message.npos) {
            // ~sender~sequence~time~
            const std::size_t a = message.find('~', at + 1);
            const std::size_t b = a == message.npos ? a : message.find('~', a + 1);
            const std::size_t c = b == message.npos ? b : message.find('~', b + 1);
            if (c == message.npos)
                break;
            qint64 sender = 0;
            qint64 sentAt = 0;
            const bool ok = number(message.substr(at + 1, a - at - 1), &sender) &&
                            number(message.substr(b + 1, c - b - 1), &sentAt);
            at = c + 1;
            // Markers that do not parse, or that name no page, are skipped without counting.
            if (!ok || sender < 0 || sender >= m_o.pages)
                continue;
            ++m_deliveries;
            // Deliveries are counted in every phase, but latency only from Sending on.
            if (m_phase == Phase::Sending || m_phase == Phase::Draining)
                m_latency.record(std::uint64_t(std::max<qint64>(0, now - sentAt)));
            // In saturate mode a sender's own echo answers one of its texts, so it sends the next
            // one and keeps --window texts in flight.
            if (sender == p.index && m_o.saturate && m_phase == Phase::Sending)
                send(p);
        }
    }

    // Accepts only decimal digits, at most 18, so the value cannot overflow a qint64; an empty or
    // non-digit field fails.
    static bool number(std::string_view text, qint64* value) {
        if (text.empty() || text.size() > 18)
            return false;
        qint64 v = 0;
        for (const char c : text) {
            if (c < '0' || c > '9')
                return false;
            v = v * 10 + (c - '0');
        }
        *value = v;
        return true;
    }

    // Queues a text frame from page p and writes what the socket takes. The text holds only
    // digits, tildes and x, so it goes into the JSON without escaping.
    void send(Page& p) {
        // Appended in order: GCC 12 at -O3 takes "~" + string for an
        // overlapping copy (-Wrestrict) and fails the Release build.
        std::string text = "~";
        for (const qint64 field : {qint64(p.index), qint64(p.sent), qint64(monotonicNs())})
            text.append(std::to_string(field)).push_back('~');
        // With index 3, sequence 0 and a 13-digit time, the marker is 19 bytes, so 45 x fill it to
        // the default 64. A marker longer than --size is left as it is.
        if (int(text.size()) < m_o.size)
            text.append(size_t(m_o.size) - text.size(), 'x');
        ++p.sent;
        ++m_textsSent;
        appendFrame(p.out, 0x1,
                    R"({"t":"send","id":)" + std::to_string(p.sent) + R"(,"text":")" + text +
                        "\"}");
        // A page that cannot write is reported by the wait as closed.
        flush(p);
    }

    // Senders are spread evenly over the pages: 256 pages and 8 senders pick pages 0, 32, 64 and
    // so on up to 224.
    void startSending(qint64 now) {
        for (int s = 0; s < m_o.senders; ++s)
            m_senders.push_back(&m_pages[size_t(s * m_o.pages / m_o.senders)]);
        // The counters and the CPU and machine readings taken here are subtracted in stopSending,
        // so only the sending time is measured.
        m_deliveries = 0;
        m_cpuWeb = cpu(m_o.webPid);
        m_cpuServer = cpu(m_o.serverPid);
        m_cpuOwn = processCpuSeconds();
        m_busy = MachineLoad::busySeconds().value_or(0);
        m_steal = MachineLoad::stealSeconds().value_or(0);
        m_phase = Phase::Sending;
        m_start = now;
        m_deadline = now + qint64(m_o.duration) * 1'000'000'000;
        // With m_nextSend at now, the first rate-mode text goes out on the next turn of the loop.
        m_nextSend = now;
        // In saturate mode each sender starts with its whole window at once, and echoes keep it
        // full after that.
        if (m_o.saturate) {
            for (Page* p : m_senders)
                for (int w = 0; w < m_o.window; ++w)
                    send(*p);
        }
    }

    // Turns the readings from startSending into the amounts used while sending.
    void stopSending(qint64 now) {
        m_sendSeconds = double(now - m_start) / 1e9;
        m_deliveriesWhileSending = m_deliveries;
        m_cpuWeb = cpu(m_o.webPid) - m_cpuWeb;
        m_cpuServer = cpu(m_o.serverPid) - m_cpuServer;
        m_cpuOwn = processCpuSeconds() - m_cpuOwn;
        m_busy = MachineLoad::busySeconds().value_or(0) - m_busy;
        m_steal = MachineLoad::stealSeconds().value_or(0) - m_steal;
        // Every page, the sender's own too, should receive each text: 100 texts to 256 pages
        // expect 25,600 deliveries.
        m_expected = m_textsSent * m_o.pages;
        m_phase = Phase::Draining;
        // Draining ends at this deadline, or sooner once the expected deliveries are in.
        m_deadline = now + qint64(m_o.drain) * 1'000'000'000;
    }

    // 0 when no pid was given or the process's CPU time cannot be read.
    static double cpu(int pid) { return pid > 0 ? ProcessProbe(pid).cpuSeconds().value_or(0) : 0; }

    // Returns 0 only when every expected delivery arrived, 1 otherwise. The rate counts only
    // deliveries made while sending.
    int report() {
        const double perSecond = double(m_deliveriesWhileSending) / m_sendSeconds;
        std::printf("pages %d, senders %d, mode %s, %.1f s\n", m_o.pages, int(m_senders.size()),
                    m_o.saturate ? "saturate" : "rate", m_sendSeconds);
        std::printf("texts sent %lld, deliveries %lld of %lld expected\n",
                    static_cast<long long>(m_textsSent), static_cast<long long>(m_deliveries),
                    static_cast<long long>(m_expected));
        std::printf("deliveries per second while sending: %.0f\n", perSecond);
        std::printf("latency sender to page: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                    double(m_latency.quantile(0.5)) / 1e6, double(m_latency.quantile(0.99)) / 1e6,
                    double(m_latency.max()) / 1e6);
        // The per-million figures need at least one delivery while sending, which also keeps them
        // from dividing by zero.
        const double millions = double(m_deliveriesWhileSending) / 1e6;
        if (m_o.webPid > 0 && millions > 0)
            std::printf("gateway CPU %.2f s (%.3f s per million deliveries)\n", m_cpuWeb,
                        m_cpuWeb / millions);
        if (m_o.serverPid > 0 && millions > 0)
            std::printf("server CPU %.2f s (%.3f s per million deliveries)\n", m_cpuServer,
                        m_cpuServer / millions);
        if (millions > 0)
            std::printf("load generator CPU %.2f s (%.3f s per million deliveries)\n", m_cpuOwn,
                        m_cpuOwn / millions);
        // On a shared or virtual machine the figures above depend on what
        // else ran: other programs, and the hypervisor's other guests.
        const double cores = m_sendSeconds * MachineLoad::cores();
        // Other programs' share is the busy time minus the hypervisor's share and the three
        // measured processes, floored at 0. An unmeasured process counts as 0 and so falls into
        // this share.
        std::printf("machine while sending: %.2f of %.2f core-seconds busy, %.2f of them taken "
                    "by the hypervisor, %.2f by other programs\n",
                    m_busy, cores, m_steal,
                    std::max(0.0, m_busy - m_steal - m_cpuWeb - m_cpuServer - m_cpuOwn));
        if (m_o.webPid > 0) {
            const ProcessProbe web(m_o.webPid);
            std::printf("gateway memory: RSS %.1f MB, peak %.1f MB\n",
                        double(web.rssKiB().value_or(0)) / 1024,
                        double(web.peakRssKiB().value_or(0)) / 1024);
        }
        std::fflush(stdout);
        return m_deliveries == m_expected ? 0 : 1;
    }

    // Prints the reason with how many pages reached the chat, and gives exit code 2.
    int fail(const std::string& why) {
        std::fprintf(stderr, "webload: %s (%d of %d pages in the chat)\n", why.c_str(), m_inChat,
                     m_o.pages);
        return 2;
    }

    Options m_o;
    int m_epoll = -1;
    // The upgrade request that every page sends.
    std::string m_upgrade;
    std::string m_why;
    std::vector<Page> m_pages;
    std::vector<Page*> m_senders;
    Phase m_phase = Phase::Joining;
    // End of the current phase in monotonic ns; each phase sets its own.
    qint64 m_deadline = 0;
    qint64 m_start = 0;
    // Monotonic time of the next rate-mode text.
    qint64 m_nextSend = 0;
    // Round-robin position over m_senders; it only grows and is taken modulo the sender count.
    std::size_t m_next = 0;
    int m_inChat = 0;
    qint64 m_textsSent = 0;
    // Valid markers received, reset when sending starts.
    qint64 m_deliveries = 0;
    // Deliveries counted when sending stopped; the rate per second is based on these.
    qint64 m_deliveriesWhileSending = 0;
    qint64 m_expected = 0;
    double m_sendSeconds = 0;
    // Readings from startSending, held until stopSending turns them into differences.
    double m_cpuWeb = 0;
    double m_cpuServer = 0;
    double m_cpuOwn = 0;
    double m_busy = 0;
    double m_steal = 0;
    LatencyHistogram m_latency;
};

} // namespace

// Reads the options into Options, checks them and runs one Load; bad options give exit code 2.
int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    // The defaults are those of Options; "%1" in a description shows one.
    const Options defaults;
    // Makes a number option whose default is byDefault and whose description shows that default in
    // place of %1.
    const auto numberOption = [](const char* name, const char* description, const char* valueName,
                                 auto byDefault) {
        const QString value = QString::number(byDefault);
        return QCommandLineOption(QLatin1String(name), QString::fromLatin1(description).arg(value),
                                  QLatin1String(valueName), value);
    };
    const QCommandLineOption url(QStringLiteral("url"),
                                 QStringLiteral("The gateway's URL (http://ADDRESS:PORT/)."),
                                 QStringLiteral("url"));
    const QCommandLineOption pages = numberOption("pages", "Pages (%1).", "n", defaults.pages);
    const QCommandLineOption senders =
        numberOption("senders", "Senders (%1).", "n", defaults.senders);
    const QCommandLineOption mode(
        QStringLiteral("mode"), QStringLiteral("rate or saturate."), QStringLiteral("mode"),
        defaults.saturate ? QStringLiteral("saturate") : QStringLiteral("rate"));
    const QCommandLineOption rate =
        numberOption("rate", "Texts per second in all (%1).", "n", defaults.rate);
    const QCommandLineOption window =
        numberOption("window", "Texts in flight per sender (%1).", "n", defaults.window);
    const QCommandLineOption duration =
        numberOption("duration", "Seconds of sending (%1).", "s", defaults.duration);
    const QCommandLineOption drain = numberOption(
        "drain", "Seconds to wait for texts under way after sending (%1).", "s", defaults.drain);
    const QCommandLineOption webPid(QStringLiteral("web-pid"), QStringLiteral("PalvoWeb's pid."),
                                    QStringLiteral("pid"), QString::number(defaults.webPid));
    const QCommandLineOption serverPid(QStringLiteral("server-pid"),
                                       QStringLiteral("PalvoSv's pid."), QStringLiteral("pid"),
                                       QString::number(defaults.serverPid));
    for (const auto* o :
         {&url, &pages, &senders, &mode, &rate, &window, &duration, &drain, &webPid, &serverPid})
        parser.addOption(*o);
    parser.process(app);
    Options o;
    const QUrl gateway(parser.value(url));
    o.host = gateway.host();
    o.port = quint16(gateway.port());
    o.pages = parser.value(pages).toInt();
    // Senders are held between 1 and the number of pages.
    o.senders = std::max(1, std::min(parser.value(senders).toInt(), o.pages));
    o.saturate = parser.value(mode) == QLatin1String("saturate");
    o.rate = parser.value(rate).toDouble();
    o.window = parser.value(window).toInt();
    o.duration = parser.value(duration).toInt();
    o.drain = parser.value(drain).toInt();
    o.webPid = parser.value(webPid).toInt();
    o.serverPid = parser.value(serverPid).toInt();
    // The URL must be http with a host and a non-zero port. Rate must be positive even in saturate
    // mode, where it is not used.
    if (gateway.scheme() != QLatin1String("http") || o.host.isEmpty() || o.port == 0 ||
        o.pages < 1 || o.rate <= 0 || o.window < 1 || o.duration < 1 || o.drain < 0) {
        std::fprintf(stderr, "webload: bad options\n");
        return 2;
    }
    Load load(o);
    return load.run();
}
