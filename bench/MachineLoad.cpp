#include "MachineLoad.h"

#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace palaverix::bench {

namespace {

// The first eight counters of the "cpu" line: user nice system idle iowait
// irq softirq steal (guest time is already inside user and nice).
bool readCpuLine(unsigned long long (&v)[8]) {
    std::ifstream in("/proc/stat");
    std::string label;
    in >> label;
    if (label != "cpu")
        return false;
    for (auto& x : v) {
        if (!(in >> x))
            return false;
    }
    return true;
}

} // namespace

std::optional<double> MachineLoad::busySeconds() {
    unsigned long long v[8] = {};
    if (!readCpuLine(v))
        return std::nullopt;
    const unsigned long long busy = v[0] + v[1] + v[2] + v[5] + v[6] + v[7];
    return double(busy) / double(sysconf(_SC_CLK_TCK));
}

std::optional<double> MachineLoad::stealSeconds() {
    unsigned long long v[8] = {};
    if (!readCpuLine(v))
        return std::nullopt;
    return double(v[7]) / double(sysconf(_SC_CLK_TCK));
}

int MachineLoad::cores() {
    return int(std::thread::hardware_concurrency());
}

} // namespace palaverix::bench
