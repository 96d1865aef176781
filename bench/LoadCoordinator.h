#pragma once

#include "LoadOptions.h"
#include "LoadShared.h"
#include "LoadWorker.h"
#include "ProcessProbe.h"

#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace palaverix::bench {

// Runs one load: starts the workers, moves them through the phases, samples
// the server at the edges of the measured window and prints the summary.
class LoadCoordinator {
public:
    explicit LoadCoordinator(const LoadOptions& o);

    // Returns the exit status: 0 intact, 1 texts lost, repeated or damaged,
    // 2 setup failure.
    int run();

private:
    // The generator's own CPU time against the wall time of the sending
    // phase, so the reader can tell whether the generator set the pace.
    struct OwnLoad {
        double processCpu = 0;
        double wall = 0;
        double busiestThread = 0;          // CPU share of the busiest worker thread
        std::optional<double> machineBusy; // all cores, all programs
    };

    void setPhase(LoadPhase p);
    bool waitForGreetings();
    void stopWorkers();
    std::uint64_t liveSent() const;
    std::uint64_t liveUnique() const;
    std::optional<double> serverCpu() const;
    struct Memory {
        std::optional<long> rss;
        std::optional<long> anon;
    };
    Memory serverMemory() const;
    void reportMemory() const;
    int reportIdle();
    int report(const OwnLoad& own, double drainWall, std::optional<double> serverCpuWindow);

    const LoadOptions& m_o;
    LoadShared m_shared;
    std::optional<ProcessProbe> m_probe;
    std::vector<std::unique_ptr<LoadWorker>> m_workers;
    std::vector<std::thread> m_threads;
    Memory m_before;
    Memory m_idle;
    Memory m_end;
    double m_connectSeconds = 0;
};

} // namespace palaverix::bench
