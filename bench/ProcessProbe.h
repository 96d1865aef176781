#pragma once

#include <optional>
#include <string>

namespace palaverix::bench {

// Reads another process's CPU time and memory from /proc, so the load
// generator can charge the server for the work it did during a measurement.
class ProcessProbe {
public:
    explicit ProcessProbe(int pid) : m_pid(pid) {}

    int pid() const { return m_pid; }
    // User plus system time (utime + stime of /proc/PID/stat), in seconds.
    std::optional<double> cpuSeconds() const;
    // VmRSS of /proc/PID/status, in KiB.
    std::optional<long> rssKiB() const { return statusField("VmRSS:"); }
    // The part of VmRSS that is the process's own memory (heap, stacks), as
    // opposed to RssFile, the pages of its program and libraries, which
    // other processes share.
    std::optional<long> anonRssKiB() const { return statusField("RssAnon:"); }
    // VmHWM: the highest resident size the process ever had, in KiB.
    std::optional<long> peakRssKiB() const { return statusField("VmHWM:"); }

private:
    std::optional<long> statusField(const std::string& key) const;

    int m_pid;
};

} // namespace palaverix::bench
