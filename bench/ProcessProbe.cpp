#include "ProcessProbe.h"

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace palaverix::bench {

std::optional<double> ProcessProbe::cpuSeconds() const {
    std::ifstream in("/proc/" + std::to_string(m_pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return std::nullopt;
    // The command name may hold blanks and parentheses; fields are counted
    // from the last ')'. After it come field 3 (state) onwards; utime and
    // stime are fields 14 and 15.
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    std::string skip;
    for (int field = 3; field < 14; ++field)
        fields >> skip;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    if (!(fields >> utime >> stime))
        return std::nullopt;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

std::optional<long> ProcessProbe::statusField(const std::string& key) const {
    std::ifstream in("/proc/" + std::to_string(m_pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) == 0) {
            std::istringstream value(line.substr(key.size()));
            long kib = 0;
            if (value >> kib)
                return kib;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace palaverix::bench
