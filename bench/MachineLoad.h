#pragma once

#include <optional>

namespace palaverix::bench {

// Busy CPU time of the whole machine (all cores, from /proc/stat). The
// machine is shared, so a run reports how much of it other programs took.
class MachineLoad {
public:
    // Seconds of CPU time spent on anything but idling since boot.
    static std::optional<double> busySeconds();
    // Seconds the hypervisor ran something else while this machine's cores
    // wanted to run (included in busySeconds).
    static std::optional<double> stealSeconds();
    static int cores();
};

} // namespace palaverix::bench
