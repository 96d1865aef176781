/*
 * Drives one generator thread's clients from a single epoll loop. Sockets connect without blocking
 * in limited batches, greetings are checked in order, and received bytes go through each client's
 * FrameReader to onFrame, which counts, times and deduplicates the public texts. The shared phase,
 * read each round and after an eventfd wake, switches from connecting to sending. Saturate tops up
 * each sender's window every round, and Rate sends from a timerfd. Statistics stay private to the
 * thread; only the sent and unique counts are published through atomics.
 */
#include "LoadWorker.h"

#include "BenchText.h"
#include "Frame.h"
#include "MonotonicClock.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace palaverix::bench {

namespace {

// The two largest 64-bit values tag the eventfd and timerfd, so they cannot collide with client
// tags, which are small local indexes.
constexpr std::uint64_t kWakeTag = ~std::uint64_t(0);
constexpr std::uint64_t kTimerTag = ~std::uint64_t(0) - 1;
constexpr size_t kReadBufferSize = 256 * 1024;
// Reads per ready socket and round: enough to empty a busy socket, few
// enough that one socket cannot starve the others.
constexpr int kReadsPerRound = 4;
constexpr int kMaxEvents = 512;

} // namespace

// A client whose index is in senderClient becomes a sender, and its position in that list is the
// sender index stamped into its texts.
LoadWorker::LoadWorker(LoadShared& shared, std::vector<int> clientIndexes)
    : m_shared(shared), m_options(shared.options), m_readBuffer(kReadBufferSize) {
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeTag;
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wakeFd, &ev);
    ev.data.u64 = kTimerTag;
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_timerFd, &ev);

    for (const int index : clientIndexes) {
        auto c = std::make_unique<Client>();
        c->index = index;
        c->local = m_clients.size();
        const auto& senders = m_shared.senderClient;
        const auto it = std::find(senders.begin(), senders.end(), index);
        if (it != senders.end()) {
            c->senderIndex = int(it - senders.begin());
            m_senders.push_back(c.get());
        }
        m_clients.push_back(std::move(c));
    }
    // The connect batch is split among the threads, at least one each: 32 over 4 threads lets each
    // have 8 connects under way.
    m_connectBatch = std::max(1, m_options.connectBatch / std::max(1, m_options.threads));
}

LoadWorker::~LoadWorker() {
    for (auto& c : m_clients) {
        if (c->fd >= 0)
            ::close(c->fd);
    }
    ::close(m_timerFd);
    ::close(m_wakeFd);
    ::close(m_epoll);
}

// Adding 1 makes the eventfd readable and ends the worker's epoll_wait; run reads it back to zero.
void LoadWorker::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(m_wakeFd, &one, sizeof one);
}

void LoadWorker::run() {
    connectMore();
    epoll_event events[kMaxEvents];
    while (m_phase != LoadPhase::Done) {
        // The 100 ms timeout bounds how long the loop can miss a phase change.
        const int n = epoll_wait(m_epoll, events, kMaxEvents, 100);
        if (n < 0 && errno != EINTR) {
            m_shared.fail(std::string("epoll_wait: ") + std::strerror(errno));
            break;
        }
        for (int i = 0; i < n; ++i) {
            const std::uint64_t tag = events[i].data.u64;
            if (tag == kWakeTag) {
                std::uint64_t count = 0;
                [[maybe_unused]] const auto r = ::read(m_wakeFd, &count, sizeof count);
                continue;
            }
            if (tag == kTimerTag) {
                onRateTimer();
                continue;
            }
            Client& c = *m_clients[size_t(tag)];
            // An event from this batch can name a client that an earlier event in the same batch
            // closed.
            if (c.closed)
                continue;
            const auto e = events[i].events;
            // The first event of a connecting socket, writable or error, means the connect has
            // finished, either way.
            if (c.connecting) {
                finishConnect(c);
                continue;
            }
            // Errors and hang-ups also go through recv, which then returns the error or end of
            // stream and closes the client.
            if (e & (EPOLLIN | EPOLLERR | EPOLLHUP | EPOLLRDHUP))
                readFrom(c);
            if (!c.closed && (e & EPOLLOUT))
                flush(c);
        }
        // Read after the batch, so the frames of this batch were handled under the old phase.
        const LoadPhase now = m_shared.phase.load(std::memory_order_acquire);
        if (now != m_phase) {
            m_phase = now;
            onPhaseChange();
        }
        if (m_phase == LoadPhase::Connect)
            connectMore();
        else if (m_phase == LoadPhase::Run && m_options.mode == LoadMode::Saturate)
            topUpWindows();
        publish();
    }
    for (auto& c : m_clients)
        m_stats.skippedFrames += c->reader.skippedFrames();
}

void LoadWorker::publish() {
    m_liveSent.store(m_stats.sent, std::memory_order_relaxed);
    m_liveUnique.store(m_stats.unique, std::memory_order_relaxed);
}

// m_connecting drops only when a greeting completes, which bounds the clients between connect and
// greeting. A failed start stops the loop, and its failure is already recorded.
void LoadWorker::connectMore() {
    while (m_connecting < m_connectBatch && m_nextToConnect < m_clients.size()) {
        if (!startConnect(*m_clients[m_nextToConnect++]))
            return;
        ++m_connecting;
    }
}

bool LoadWorker::startConnect(Client& c) {
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.fd < 0) {
        m_shared.fail(std::string("socket: ") + std::strerror(errno));
        return false;
    }
    // Texts go out as soon as they are queued, like a chat client's.
    const int one = 1;
    setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(std::uint16_t(m_options.port));
    inet_pton(AF_INET, m_options.host.c_str(), &addr.sin_addr);
    // A nonblocking connect normally returns EINPROGRESS; the outcome arrives later as an EPOLLOUT
    // event.
    if (::connect(c.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 &&
        errno != EINPROGRESS) {
        m_shared.fail(std::string("connect: ") + std::strerror(errno));
        return false;
    }
    c.connecting = true;
    epoll_event ev{};
    ev.events = EPOLLOUT;
    ev.data.u64 = c.local;
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, c.fd, &ev);
    return true;
}

void LoadWorker::finishConnect(Client& c) {
    int err = 0;
    socklen_t len = sizeof err;
    // SO_ERROR holds the outcome of the nonblocking connect; 0 means connected.
    getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
        m_shared.fail(std::string("connect: ") + std::strerror(err));
        closeClient(c, nullptr);
        return;
    }
    c.connecting = false;
    updateInterest(c);
}

void LoadWorker::updateInterest(Client& c) {
    epoll_event ev{};
    // EPOLLOUT is asked for only while output is pending, since an idle writable socket would
    // otherwise wake the loop every round; EPOLLRDHUP reports the server closing its side.
    ev.events = EPOLLIN | EPOLLRDHUP | (c.wantWrite ? EPOLLOUT : 0u);
    ev.data.u64 = c.local;
    epoll_ctl(m_epoll, EPOLL_CTL_MOD, c.fd, &ev);
}

void LoadWorker::closeClient(Client& c, const char* why) {
    if (c.closed)
        return;
    c.closed = true;
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, c.fd, nullptr);
    ::close(c.fd);
    c.fd = -1;
    ++m_stats.closedClients;
    // A close after the greeting is only counted; before it, a close with a reason fails the whole
    // run.
    if (c.greetStep < 3) {
        if (why)
            m_shared.fail("client " + std::to_string(c.index) + " " + why + " before its greeting");
    }
}

void LoadWorker::readFrom(Client& c) {
    for (int round = 0; round < kReadsPerRound; ++round) {
        const ssize_t n = ::recv(c.fd, m_readBuffer.data(), m_readBuffer.size(), 0);
        if (n == 0) {
            closeClient(c, "was closed by the server");
            return;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return;
            closeClient(c, std::strerror(errno));
            return;
        }
        // Every frame of one read arrived by now: one clock reading serves
        // them all.
        const std::uint64_t nowNs = monotonicNs();
        c.reader.feed(QByteArrayView(m_readBuffer.data(), n),
                      [&](const FrameView& f) { onFrame(c, f, nowNs); });
        // A short read means the socket is empty for now; only a full buffer suggests more is
        // waiting.
        if (size_t(n) < m_readBuffer.size())
            return;
    }
}

void LoadWorker::onFrame(Client& c, const FrameView& f, std::uint64_t nowNs) {
    switch (f.code) {
    case MsgPublic:
        onPublic(c, f, nowNs);
        return;
    case MsgKeepAlive:
        ++m_stats.keepAlives;
        return;
    case MsgDisconnected:
        ++m_stats.departures;
        return;
    case MsgServerFull:
        m_shared.fail("the server is full: client " + std::to_string(c.index) +
                      " was refused (are clients of an earlier run still connected?)");
        return;
    case MsgName:
    case MsgServerInfo:
    case MsgUserList:
        // These codes are treated as greeting frames only until the greeting completes; after that
        // they count as other frames.
        if (c.greetStep < 3) {
            onGreetingFrame(c, f);
            return;
        }
        break;
    default:
        break;
    }
    ++m_stats.otherFrames;
}

void LoadWorker::onGreetingFrame(Client& c, const FrameView& f) {
    // A full server answers a caller with its server info and then
    // MsgServerFull; only the second frame tells a refusal from a fault.
    if (c.greetStep == 0 && f.code == MsgServerInfo) {
        c.greetStep = RefusalSuspected;
        return;
    }
    // A normal greeting is MsgName, MsgServerInfo and MsgUserList in that order, with greetStep
    // counting 0, 1 and 2.
    const int expected = c.greetStep == 0   ? MsgName
                         : c.greetStep == 1 ? MsgServerInfo
                                            : MsgUserList;
    if (c.greetStep == RefusalSuspected || f.code != expected) {
        m_shared.fail("client " + std::to_string(c.index) + " got code " +
                      std::to_string(int(f.code)) + " in its greeting, out of order");
        return;
    }
    if (c.greetStep == 0)
        c.name = std::string(f.field1.data(), size_t(f.field1.size()));
    if (++c.greetStep == 3) {
        // The name is written before the release increment, so a thread that acquires greeted sees
        // it.
        m_shared.names[size_t(c.index)] = c.name;
        m_shared.greeted.fetch_add(1, std::memory_order_release);
        --m_connecting;
    }
}

void LoadWorker::onPublic(Client& c, const FrameView& f, std::uint64_t nowNs) {
    if (m_phase == LoadPhase::Connect) {
        // Another worker's sender may start before this worker finished its
        // round; the names are complete once the phase has left Connect.
        const LoadPhase now = m_shared.phase.load(std::memory_order_acquire);
        if (now != LoadPhase::Connect) {
            m_phase = now;
            onPhaseChange();
        }
    }
    const auto stamp = parseBenchText(f.field2, m_options.textSize);
    // A text is counted as damaged if it does not parse, names a sender out of range, or arrives
    // while this worker still sees Connect. The range check keeps the senderClient lookup in
    // bounds.
    if (!stamp || stamp->sender >= std::uint32_t(m_options.senders) ||
        m_phase == LoadPhase::Connect) {
        ++m_stats.corrupted;
        return;
    }
    const std::string& senderName = m_shared.names[size_t(m_shared.senderClient[stamp->sender])];
    if (f.field1 != QByteArrayView(senderName.data(), qsizetype(senderName.size())))
        ++m_stats.misattributed;
    ++m_stats.deliveries;
    // A delivery counts in the window if it is received by the stop time.
    if (nowNs <= m_stopNs)
        ++m_stats.inWindow;
    // A negative difference is recorded as 0 rather than wrapping the unsigned value.
    m_stats.latency.record(nowNs > stamp->sentNs ? nowNs - stamp->sentNs : 0);
    markSeen(c, stamp->sender, stamp->seq);
    // Only the sender's own copy coming back frees a slot of its window, so the window bounds
    // texts that have not yet made the round trip through the server.
    if (std::uint32_t(c.senderIndex) == stamp->sender && c.inFlight > 0)
        --c.inFlight;
}

void LoadWorker::markSeen(Client& c, std::uint32_t sender, std::uint32_t seq) {
    if (c.seen.empty())
        c.seen.resize(size_t(m_options.senders));
    auto& bits = c.seen[sender];
    const size_t word = seq / 64;
    // Grows to at least double: seq 200 is word 3, bit 8, so an empty array grows to 4 words.
    if (word >= bits.size())
        bits.resize(std::max(word + 1, bits.size() * 2), 0);
    const std::uint64_t mask = std::uint64_t(1) << (seq % 64);
    if (bits[word] & mask) {
        ++m_stats.duplicates;
        return;
    }
    bits[word] |= mask;
    ++m_stats.unique;
}

void LoadWorker::queueText(Client& c, std::uint64_t nowNs) {
    m_text.resize(0);
    // The stamp carries the queueing time, so latency includes any wait in the output buffer.
    appendBenchText(m_text, {std::uint32_t(c.senderIndex), c.nextSeq++, nowNs}, m_options.textSize);
    appendFrame(c.out, MsgPublic, m_text);
    ++c.inFlight;
    ++m_stats.sent;
}

void LoadWorker::flush(Client& c) {
    // Sends until the buffer is empty or the socket is full; MSG_NOSIGNAL keeps a closed peer from
    // raising SIGPIPE.
    while (c.outPos < c.out.size()) {
        const ssize_t n = ::send(c.fd, c.out.constData() + c.outPos,
                                 size_t(c.out.size() - c.outPos), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            closeClient(c, std::strerror(errno));
            return;
        }
        c.outPos += n;
    }
    const bool pending = c.outPos < c.out.size();
    if (!pending) {
        c.out.resize(0); // keeps the capacity for the next batch
        c.outPos = 0;
    }
    // The epoll interest changes only when the pending state flips, which saves a system call on
    // most flushes.
    if (pending != c.wantWrite) {
        c.wantWrite = pending;
        updateInterest(c);
    }
}

void LoadWorker::onPhaseChange() {
    if (m_phase == LoadPhase::Run) {
        m_stopNs = m_shared.stopNs.load(std::memory_order_relaxed);
        m_cpuAtStart = threadCpuNs();
        if (m_options.mode == LoadMode::Rate) {
            // Senders are spread evenly over one period, so the server sees
            // a steady trickle and not bursts of S texts.
            const std::uint64_t start = m_shared.startNs.load(std::memory_order_relaxed);
            const double period = 1e9 / m_options.rate;
            for (Client* s : m_senders)
                s->nextSendNs =
                    start + std::uint64_t(period * s->senderIndex / std::max(1, m_options.senders));
            armRateTimer();
        }
        return;
    }
    // Any later phase ends the CPU measurement once; an m_cpuAtStart of 0 means this worker never
    // saw Run.
    if (!m_cpuStopped && m_cpuAtStart != 0) {
        m_cpuStopped = true;
        m_stats.cpuRunNs = threadCpuNs() - m_cpuAtStart;
    }
    itimerspec off{};
    timerfd_settime(m_timerFd, 0, &off, nullptr);
}

void LoadWorker::topUpWindows() {
    const std::uint64_t nowNs = monotonicNs();
    // No text is queued at or after stop, so the sent count covers only the window.
    if (nowNs >= m_stopNs)
        return;
    for (Client* s : m_senders) {
        if (s->closed || s->inFlight >= m_options.window)
            continue;
        // With a window of 32 and 5 in flight, 27 texts are queued and then flushed together.
        while (s->inFlight < m_options.window)
            queueText(*s, nowNs);
        flush(*s);
    }
}

void LoadWorker::onRateTimer() {
    std::uint64_t expirations = 0;
    [[maybe_unused]] const auto r = ::read(m_timerFd, &expirations, sizeof expirations);
    if (m_phase != LoadPhase::Run)
        return;
    const std::uint64_t nowNs = monotonicNs();
    const auto period = std::uint64_t(1e9 / m_options.rate);
    for (Client* s : m_senders) {
        if (s->closed)
            continue;
        bool queued = false;
        // Catches up on every period already due, each text stamped with the current time, but
        // never sends at or past stop.
        while (s->nextSendNs <= nowNs && s->nextSendNs < m_stopNs) {
            queueText(*s, nowNs);
            s->nextSendNs += period;
            queued = true;
        }
        if (queued)
            flush(*s);
    }
    armRateTimer();
}

void LoadWorker::armRateTimer() {
    std::uint64_t next = UINT64_MAX;
    for (const Client* s : m_senders) {
        if (!s->closed)
            next = std::min(next, s->nextSendNs);
    }
    // Stays disarmed once the next send would fall at or after stop, which ends Rate sending.
    if (next >= m_stopNs)
        return;
    itimerspec at{};
    at.it_value.tv_sec = time_t(next / 1000000000u);
    at.it_value.tv_nsec = long(next % 1000000000u);
    timerfd_settime(m_timerFd, TFD_TIMER_ABSTIME, &at, nullptr);
}

} // namespace palaverix::bench
