#pragma once

#include "FrameReader.h"
#include "LatencyHistogram.h"
#include "LoadShared.h"

#include <QByteArray>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace palaverix::bench {

// Counts of one worker, read by the coordinator after the worker ended.
struct WorkerStats {
    std::uint64_t sent = 0;       // texts handed to the sockets
    std::uint64_t deliveries = 0; // relayed bench texts received, repeats included
    std::uint64_t unique = 0;     // distinct (receiver, sender, seq) received
    std::uint64_t inWindow = 0;   // deliveries received before the end of sending
    std::uint64_t duplicates = 0;
    std::uint64_t corrupted = 0;     // public texts that are not intact bench texts
    std::uint64_t misattributed = 0; // field 1 is not the sender's registered name
    std::uint64_t keepAlives = 0;
    std::uint64_t departures = 0; // MsgDisconnected frames received
    std::uint64_t otherFrames = 0;
    std::uint64_t closedClients = 0; // connections the server ended
    std::uint64_t skippedFrames = 0; // frames over the size limit
    std::uint64_t cpuRunNs = 0;      // this thread's CPU time while senders sent
    LatencyHistogram latency;
};

// One generator thread: a share of the clients on non-blocking sockets, one
// epoll set, no event framework. It connects its clients, waits for their
// greetings, sends and receives texts and keeps the counts.
class LoadWorker {
public:
    LoadWorker(LoadShared& shared, std::vector<int> clientIndexes);
    ~LoadWorker();
    LoadWorker(const LoadWorker&) = delete;
    LoadWorker& operator=(const LoadWorker&) = delete;

    // The thread body; returns when the phase becomes Done.
    void run();
    // Makes run() look at the phase now.
    void wake();

    // Live totals for the coordinator while the worker runs.
    std::uint64_t liveSent() const { return m_liveSent.load(std::memory_order_relaxed); }
    std::uint64_t liveUnique() const { return m_liveUnique.load(std::memory_order_relaxed); }

    const WorkerStats& stats() const { return m_stats; }

private:
    struct Client {
        int index = 0;    // global client index
        size_t local = 0; // position in m_clients, the epoll tag
        int fd = -1;
        bool connecting = false;
        bool closed = false;
        // Greeting frames seen: 0 none, 1 name, 2 server info, 3 user list.
        int greetStep = 0;
        std::string name;
        FrameReader reader;
        QByteArray out;
        qsizetype outPos = 0;
        bool wantWrite = false;
        // As a sender:
        int senderIndex = -1;
        std::uint32_t nextSeq = 0;
        int inFlight = 0;
        std::uint64_t nextSendNs = 0;
        // As a receiver: one bit per (sender, seq) seen.
        std::vector<std::vector<std::uint64_t>> seen;
    };

    static constexpr int RefusalSuspected = -1;

    bool startConnect(Client& c);
    void finishConnect(Client& c);
    void connectMore();
    void readFrom(Client& c);
    void onFrame(Client& c, const FrameView& f, std::uint64_t nowNs);
    void onPublic(Client& c, const FrameView& f, std::uint64_t nowNs);
    void onGreetingFrame(Client& c, const FrameView& f);
    void markSeen(Client& c, std::uint32_t sender, std::uint32_t seq);
    void closeClient(Client& c, const char* why);
    void queueText(Client& c, std::uint64_t nowNs);
    void flush(Client& c);
    void updateInterest(Client& c);
    void onPhaseChange();
    void topUpWindows();
    void onRateTimer();
    void armRateTimer();
    void publish();

    LoadShared& m_shared;
    const LoadOptions& m_options;
    std::vector<std::unique_ptr<Client>> m_clients;
    std::vector<Client*> m_senders;
    int m_epoll = -1;
    int m_wakeFd = -1;
    int m_timerFd = -1;
    size_t m_nextToConnect = 0;
    int m_connecting = 0;
    int m_connectBatch = 1;
    LoadPhase m_phase = LoadPhase::Connect;
    std::uint64_t m_stopNs = 0;
    std::uint64_t m_cpuAtStart = 0;
    bool m_cpuStopped = false;
    std::vector<char> m_readBuffer;
    QByteArray m_text;
    WorkerStats m_stats;
    std::atomic<std::uint64_t> m_liveSent{0};
    std::atomic<std::uint64_t> m_liveUnique{0};
};

} // namespace palaverix::bench
