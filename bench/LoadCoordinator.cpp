/*
 * Runs one load from the main thread. It builds one LoadWorker per generator thread over a
 * round-robin share of the clients, starts their threads and waits until every client is greeted.
 * It then moves the workers through Run, Drain and Done by storing the shared phase and waking
 * each worker. Server memory is read before connecting, when idle and at the end, and CPU figures
 * are taken at both edges of the sending window. After the threads are joined, the workers' stats
 * are summed into the printed report and the exit status.
 */
#include "LoadCoordinator.h"

#include "LatencyHistogram.h"
#include "MachineLoad.h"
#include "MonotonicClock.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

namespace palaverix::bench {

namespace {

// Sleeps to an absolute monotonic time, so a signal that interrupts the sleep only restarts it
// toward the same deadline instead of lengthening it.
void sleepUntil(std::uint64_t ns) {
    timespec at{};
    at.tv_sec = time_t(ns / 1000000000u);
    at.tv_nsec = long(ns % 1000000000u);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

// Truncates toward zero: 2.5 s gives 2500000000 ns.
std::uint64_t toNs(double seconds) {
    return std::uint64_t(seconds * 1e9);
}

void line(const char* label, const std::string& value) {
    std::printf("%-36s %s\n", label, value.c_str());
}

std::string format(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

std::string millis(std::uint64_t ns) {
    return format("%.3f ms", double(ns) / 1e6);
}

std::string memory(std::optional<long> kib) {
    if (!kib)
        return "unavailable";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f MiB (%ld KiB)", double(*kib) / 1024.0, *kib);
    return buf;
}

// Adds one worker's counters and latency histogram to the total; the per-thread CPU time is left
// out because run reads it worker by worker.
void addUp(WorkerStats& t, const WorkerStats& s) {
    t.sent += s.sent;
    t.deliveries += s.deliveries;
    t.unique += s.unique;
    t.inWindow += s.inWindow;
    t.duplicates += s.duplicates;
    t.corrupted += s.corrupted;
    t.misattributed += s.misattributed;
    t.keepAlives += s.keepAlives;
    t.departures += s.departures;
    t.otherFrames += s.otherFrames;
    t.closedClients += s.closedClients;
    t.skippedFrames += s.skippedFrames;
    t.latency.merge(s.latency);
}

} // namespace

// Sender s gets client s * clients / senders, computed in 64 bits: 8 senders over 256 clients are
// clients 0, 32, 64 and so on up to 224, and with senders equal to clients every client sends.
LoadCoordinator::LoadCoordinator(const LoadOptions& o) : m_o(o), m_shared(o) {
    if (o.serverPid > 0)
        m_probe.emplace(o.serverPid);
    // Senders spread over the user list, as real talkers would be.
    for (int s = 0; s < o.senders; ++s)
        m_shared.senderClient[size_t(s)] = int(std::int64_t(s) * o.clients / o.senders);
    // Client i goes to thread i % threads; the option parser caps threads at clients, so every
    // worker gets at least one client.
    std::vector<std::vector<int>> share(size_t(o.threads));
    for (int i = 0; i < o.clients; ++i)
        share[size_t(i % o.threads)].push_back(i);
    for (auto& indexes : share)
        m_workers.push_back(std::make_unique<LoadWorker>(m_shared, std::move(indexes)));
}

// Writing each worker's eventfd ends its epoll_wait, so the new phase is seen at once rather than
// at the loop's next timeout.
void LoadCoordinator::setPhase(LoadPhase p) {
    m_shared.phase.store(p, std::memory_order_release);
    for (auto& w : m_workers)
        w->wake();
}

// Joining is what makes each worker's final counters visible to this thread, so the stats are only
// read after this.
void LoadCoordinator::stopWorkers() {
    setPhase(LoadPhase::Done);
    for (auto& t : m_threads)
        t.join();
    m_threads.clear();
}

// Sums values that each worker publishes once per loop round, so the total can lag by a round.
std::uint64_t LoadCoordinator::liveSent() const {
    std::uint64_t n = 0;
    for (const auto& w : m_workers)
        n += w->liveSent();
    return n;
}

std::uint64_t LoadCoordinator::liveUnique() const {
    std::uint64_t n = 0;
    for (const auto& w : m_workers)
        n += w->liveUnique();
    return n;
}

std::optional<double> LoadCoordinator::serverCpu() const {
    return m_probe ? m_probe->cpuSeconds() : std::nullopt;
}

LoadCoordinator::Memory LoadCoordinator::serverMemory() const {
    if (!m_probe)
        return {};
    return {m_probe->rssKiB(), m_probe->anonRssKiB()};
}

// Polls every 2 ms; a failure reported by a worker ends the wait before the deadline does, and on
// success the elapsed time becomes the connect time in the report.
bool LoadCoordinator::waitForGreetings() {
    const std::uint64_t begin = monotonicNs();
    const std::uint64_t deadline = begin + toNs(m_o.greetTimeoutS);
    while (m_shared.greeted.load(std::memory_order_acquire) < m_o.clients) {
        if (m_shared.failed.load(std::memory_order_acquire)) {
            std::fprintf(stderr, "palaverix_loadgen: %s\n", m_shared.failureText().c_str());
            return false;
        }
        if (monotonicNs() > deadline) {
            std::fprintf(stderr, "palaverix_loadgen: only %d of %d clients greeted after %.0f s\n",
                         m_shared.greeted.load(), m_o.clients, m_o.greetTimeoutS);
            return false;
        }
        sleepUntil(monotonicNs() + 2000000);
    }
    m_connectSeconds = double(monotonicNs() - begin) / 1e9;
    return true;
}

int LoadCoordinator::run() {
    // A probe that gives no CPU reading at the start is reported as no such process, and the run
    // stops before any client connects.
    if (m_probe && !m_probe->cpuSeconds()) {
        std::fprintf(stderr, "palaverix_loadgen: no process %d\n", m_o.serverPid);
        return 2;
    }
    // Read before the worker threads start, so it shows the server with none of these clients
    // connected.
    m_before = serverMemory();
    for (auto& w : m_workers)
        m_threads.emplace_back([p = w.get()] { p->run(); });
    if (!waitForGreetings()) {
        stopWorkers();
        return 2;
    }
    sleepUntil(monotonicNs() + toNs(m_o.settleS));
    m_idle = serverMemory();
    if (m_o.mode == LoadMode::Idle)
        return reportIdle();

    const double cpuSelf0 = processCpuSeconds();
    const auto cpuServer0 = serverCpu();
    const auto busy0 = MachineLoad::busySeconds();
    const std::uint64_t start = monotonicNs();
    const std::uint64_t stop = start + toNs(m_o.durationS);
    // These relaxed stores come before setPhase's release store of Run, which is what makes them
    // visible to a worker that acquires the new phase.
    m_shared.startNs.store(start, std::memory_order_relaxed);
    m_shared.stopNs.store(stop, std::memory_order_relaxed);
    setPhase(LoadPhase::Run);
    sleepUntil(stop);
    const auto cpuServer1 = serverCpu();
    const double cpuSelf1 = processCpuSeconds();
    const auto busy1 = MachineLoad::busySeconds();
    const std::uint64_t stopped = monotonicNs();
    setPhase(LoadPhase::Drain);

    // Wait for what is still under way, but not for texts that can no
    // longer come.
    const std::uint64_t drainDeadline = stopped + toNs(m_o.drainS);
    // Each sent text should reach every client, so the drain ends early once unique deliveries
    // reach sent * clients: 1000 texts with 256 clients end it at 256000.
    while (monotonicNs() < drainDeadline && liveUnique() < liveSent() * std::uint64_t(m_o.clients))
        sleepUntil(monotonicNs() + 2000000);
    const double drainWall = double(monotonicNs() - stopped) / 1e9;
    // Read while every client is still connected.
    m_end = serverMemory();
    stopWorkers();

    OwnLoad own;
    own.wall = double(stopped - start) / 1e9;
    own.processCpu = cpuSelf1 - cpuSelf0;
    // A worker's CPU time over the window's wall time: 9.5 s of thread CPU in a 10 s window gives
    // 0.95, which the report counts as a saturated core.
    for (const auto& w : m_workers)
        own.busiestThread =
            std::max(own.busiestThread, double(w->stats().cpuRunNs) / 1e9 / own.wall);
    // Machine and server CPU are differences of two readings and stay empty when either reading is
    // missing.
    if (busy0 && busy1)
        own.machineBusy = *busy1 - *busy0;
    std::optional<double> serverCpuWindow;
    if (cpuServer0 && cpuServer1)
        serverCpuWindow = *cpuServer1 - *cpuServer0;
    return report(own, drainWall, serverCpuWindow);
}

// Called only when a probe exists, since the peak line reads it without a check; the end lines are
// left out in idle mode, where no end reading is taken.
void LoadCoordinator::reportMemory() const {
    const bool ran = m_o.mode != LoadMode::Idle;
    line("server rss before connect:", memory(m_before.rss));
    line("server rss idle:", memory(m_idle.rss));
    if (ran)
        line("server rss end:", memory(m_end.rss));
    line("server rss peak (VmHWM):", memory(m_probe->peakRssKiB()));
    // Shared library pages count in RSS; the anonymous part is what the
    // server itself allocated.
    line("server anonymous rss before connect:", memory(m_before.anon));
    line("server anonymous rss idle:", memory(m_idle.anon));
    if (ran)
        line("server anonymous rss end:", memory(m_end.anon));
    // Growth is shared evenly among the clients: 2048 KiB more RSS with 256 clients prints 8.0
    // KiB.
    if (m_before.rss && m_idle.rss)
        line("server rss growth per client:",
             format("%.1f KiB", double(*m_idle.rss - *m_before.rss) / m_o.clients));
}

// The workers are stopped before printing; a failure a worker recorded after the greetings still
// makes the status 2.
int LoadCoordinator::reportIdle() {
    stopWorkers();
    line("mode:", modeName(m_o.mode));
    line("clients connected:", std::to_string(m_o.clients));
    line("connect and greeting time:", format("%.3f s", m_connectSeconds));
    if (m_probe) {
        line("server pid:", std::to_string(m_probe->pid()));
        reportMemory();
    }
    if (m_shared.failed.load()) {
        std::fprintf(stderr, "palaverix_loadgen: %s\n", m_shared.failureText().c_str());
        return 2;
    }
    return 0;
}

int LoadCoordinator::report(const OwnLoad& own, double drainWall,
                            std::optional<double> serverCpuWindow) {
    WorkerStats t;
    for (const auto& w : m_workers)
        addUp(t, w->stats());
    const std::uint64_t expected = t.sent * std::uint64_t(m_o.clients);
    // Clamped so that lost stays 0 rather than wrapping if unique ever exceeds expected.
    const std::uint64_t lost = expected > t.unique ? expected - t.unique : 0;
    // Rates use the sending window only, and deliveries per second counts only deliveries received
    // by the stop time, so drain deliveries do not raise it.
    const double window = own.wall;

    line("mode:", modeName(m_o.mode));
    line("clients connected:", std::to_string(m_o.clients));
    line("senders:", std::to_string(m_o.senders));
    line("text size:", std::to_string(m_o.textSize) + " bytes");
    if (m_o.mode == LoadMode::Saturate)
        line("window per sender:", std::to_string(m_o.window) + " texts");
    else
        line("rate per sender:", format("%.1f texts/s", m_o.rate));
    line("generator threads:", std::to_string(m_o.threads));
    line("connect and greeting time:", format("%.3f s", m_connectSeconds));
    line("sending time:", format("%.3f s", window));
    line("drain time:", format("%.3f s", drainWall));
    line("messages sent:", std::to_string(t.sent));
    line("messages sent per second:", format("%.0f", double(t.sent) / window));
    line("deliveries expected:", std::to_string(expected));
    line("deliveries received:", std::to_string(t.deliveries));
    line("deliveries during sending:", std::to_string(t.inWindow));
    line("deliveries per second:", format("%.0f", double(t.inWindow) / window));
    line("lost messages (deliveries):", std::to_string(lost));
    line("duplicates:", std::to_string(t.duplicates));
    line("damaged texts:", std::to_string(t.corrupted));
    line("wrong sender names:", std::to_string(t.misattributed));
    line("connections closed by server:", std::to_string(t.closedClients));
    line("departures announced:", std::to_string(t.departures));
    line("keep-alive frames received:", std::to_string(t.keepAlives));
    line("other frames received:", std::to_string(t.otherFrames));
    line("oversize frames skipped:", std::to_string(t.skippedFrames));
    line("latency p50:", millis(t.latency.quantile(0.50)));
    line("latency p99:", millis(t.latency.quantile(0.99)));
    line("latency max:", millis(t.latency.max()));
    if (m_probe) {
        line("server pid:", std::to_string(m_probe->pid()));
        if (serverCpuWindow) {
            line("server cpu during sending:", format("%.2f s", *serverCpuWindow));
            line("server cpu share of one core:",
                 format("%.0f %%", *serverCpuWindow / window * 100));
            // 2.5 s of server CPU for 5000000 deliveries in the window prints 0.500 s.
            if (t.inWindow > 0)
                line("server cpu per million deliveries:",
                     format("%.3f s", *serverCpuWindow / (double(t.inWindow) / 1e6)));
        }
        reportMemory();
    }
    line("generator cpu during sending:",
         format("%.2f s", own.processCpu) + format(" of %.2f s wall", own.wall));
    line("generator busiest thread:", format("%.0f %% of one core", own.busiestThread * 100));
    line("generator saturated a core:", own.busiestThread >= 0.95 ? "yes" : "no");
    if (own.machineBusy) {
        line("machine cpu busy during sending:",
             format("%.2f s", *own.machineBusy) +
                 format(" of %.2f s", own.wall * MachineLoad::cores()));
        // This is machine busy time that is neither this process nor the server. It is floored at
        // zero when the readings leave it negative, and printed only with the server's CPU, else
        // the server's share would count as other programs.
        const double others =
            *own.machineBusy - own.processCpu - (serverCpuWindow ? *serverCpuWindow : 0.0);
        if (serverCpuWindow)
            line("cpu taken by other programs:", format("%.2f s", std::max(0.0, others)));
    }

    if (m_shared.failed.load())
        std::fprintf(stderr, "palaverix_loadgen: %s\n", m_shared.failureText().c_str());
    // Status 1 comes only from delivery faults; a worker failure is printed here but does not
    // change the status.
    const bool intact = lost == 0 && t.duplicates == 0 && t.corrupted == 0 && t.misattributed == 0;
    if (!intact)
        std::fprintf(stderr, "palaverix_loadgen: FAILED: texts lost, repeated or damaged\n");
    return intact ? 0 : 1;
}

} // namespace palaverix::bench
