#pragma once

#include <cstdint>
#include <ctime>

namespace palaverix::bench {

// CLOCK_MONOTONIC in nanoseconds: one clock for send stamps, receive times
// and the measured window, the same in every thread.
inline std::uint64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * 1000000000u + std::uint64_t(ts.tv_nsec);
}

inline std::uint64_t threadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::uint64_t(ts.tv_sec) * 1000000000u + std::uint64_t(ts.tv_nsec);
}

} // namespace palaverix::bench
