#include "MachineLoad.h"

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace palaverix::bench {

std::optional<double> MachineLoad::busySeconds() {
    std::ifstream in("/proc/stat");
    std::string label;
    in >> label;
    if (label != "cpu")
        return std::nullopt;
    // user nice system idle iowait irq softirq steal; guest time is already
    // inside user and nice.
    unsigned long long v[8] = {};
    for (auto& x : v) {
        if (!(in >> x))
            return std::nullopt;
    }
    const unsigned long long busy = v[0] + v[1] + v[2] + v[5] + v[6] + v[7];
    return double(busy) / double(sysconf(_SC_CLK_TCK));
}

int MachineLoad::cores() {
    return int(std::thread::hardware_concurrency());
}

} // namespace palaverix::bench
