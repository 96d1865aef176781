/*
 * Turns the command line into LoadOptions. Every option except --help and --idle takes the next
 * argument, and each value is checked against a fixed range. Rules that involve two options are
 * applied after the whole line is read, so option order does not matter, and a repeated option
 * keeps its last value.
 */
#include "LoadOptions.h"

#include "BenchText.h"

#include <algorithm>
#include <arpa/inet.h>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace palaverix::bench {

namespace {

// Accepts only a whole decimal integer in [lo, hi]: a leading minus is allowed, but no plus sign,
// spaces or trailing characters. On failure out is left untouched.
bool parseInt(std::string_view s, int lo, int hi, int* out) {
    int v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

bool parseSeconds(std::string_view s, double lo, double* out) {
    // strtod needs a terminated string, hence the copy; an empty value, trailing characters,
    // infinity, NaN and anything above 86400 are refused.
    const std::string copy(s);
    char* end = nullptr;
    const double v = std::strtod(copy.c_str(), &end);
    if (copy.empty() || *end != '\0' || !std::isfinite(v) || v < lo || v > 86400.0)
        return false;
    *out = v;
    return true;
}

} // namespace

const char* modeName(LoadMode mode) {
    switch (mode) {
    case LoadMode::Saturate:
        return "saturate";
    case LoadMode::Rate:
        return "rate";
    case LoadMode::Idle:
        return "idle";
    }
    // Reached only for a value outside the three enumerators.
    return "?";
}

const char* LoadOptions::usage() {
    return "usage: palaverix_loadgen --port N [options]\n"
           "Connects clients to a running chat server, lets some of them send public\n"
           "texts and reports throughput, loss, latency and the server's cost.\n"
           "\n"
           "  --host ADDR        IPv4 address of the server (default 127.0.0.1)\n"
           "  --port N           server port (required)\n"
           "  --clients N        clients to connect, 1..256 (default 256)\n"
           "  --senders S        clients that send texts (default 8)\n"
           "  --size B           text size in bytes, 35..60000 (default 64)\n"
           "  --mode M           saturate | rate | idle (default saturate)\n"
           "  --idle             same as --mode idle\n"
           "  --window W         saturate: texts in flight per sender (default 32)\n"
           "  --rate R           rate: texts per second per sender (default 20)\n"
           "  --duration S       seconds of sending (default 10)\n"
           "  --drain S          longest wait for texts still under way (default 5)\n"
           "  --settle S         idle seconds before the idle memory is read (default 2.5)\n"
           "  --threads T        generator threads (default 1)\n"
           "  --server-pid PID   report the server's CPU time and memory\n"
           "  --help             this text\n"
           "\n"
           "Exit status: 0 all texts arrived once and intact, 1 texts lost, repeated or\n"
           "damaged, 2 usage or connection failure.\n";
}

std::optional<LoadOptions> LoadOptions::parse(int argc, char** argv, std::string* error) {
    LoadOptions o;
    error->clear();
    bool havePort = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h")
            return std::nullopt;
        if (arg == "--idle") {
            o.mode = LoadMode::Idle;
            continue;
        }
        // Every remaining option takes a value, so a final argument other than --help or --idle
        // ends here, whether the option is known or not.
        if (i + 1 >= argc) {
            *error = "missing value or unknown option: " + std::string(arg);
            return std::nullopt;
        }
        const std::string_view v = argv[++i];
        bool ok = true;
        if (arg == "--host") {
            in_addr a{};
            // Only a dotted IPv4 address passes, so a host name is refused; startConnect converts
            // the same string with inet_pton.
            ok = inet_pton(AF_INET, std::string(v).c_str(), &a) == 1;
            o.host = v;
        } else if (arg == "--port") {
            ok = parseInt(v, 1, 65535, &o.port);
            havePort = ok;
        } else if (arg == "--clients") {
            ok = parseInt(v, 1, 256, &o.clients);
        } else if (arg == "--senders") {
            ok = parseInt(v, 0, 256, &o.senders);
        } else if (arg == "--size") {
            // The size must hold the 35-byte stamp header that parseBenchText reads.
            ok = parseInt(v, BenchTextHeaderSize, BenchMaxTextSize, &o.textSize);
        } else if (arg == "--mode") {
            if (v == "saturate")
                o.mode = LoadMode::Saturate;
            else if (v == "rate")
                o.mode = LoadMode::Rate;
            else if (v == "idle")
                o.mode = LoadMode::Idle;
            else
                ok = false;
        } else if (arg == "--window") {
            ok = parseInt(v, 1, 1 << 20, &o.window);
        } else if (arg == "--rate") {
            // The seconds parser's bounds apply: 0.001 to 86400 texts per second.
            ok = parseSeconds(v, 0.001, &o.rate);
        } else if (arg == "--duration") {
            ok = parseSeconds(v, 0.1, &o.durationS);
        } else if (arg == "--drain") {
            ok = parseSeconds(v, 0.0, &o.drainS);
        } else if (arg == "--settle") {
            ok = parseSeconds(v, 0.0, &o.settleS);
        } else if (arg == "--threads") {
            ok = parseInt(v, 1, 64, &o.threads);
        } else if (arg == "--server-pid") {
            ok = parseInt(v, 1, 1 << 30, &o.serverPid);
        } else {
            *error = "unknown option: " + std::string(arg);
            return std::nullopt;
        }
        if (!ok) {
            *error = "bad value for " + std::string(arg) + ": " + std::string(v);
            return std::nullopt;
        }
    }
    if (!havePort) {
        *error = "--port is required";
        return std::nullopt;
    }
    // Checked only after all arguments, since --clients may come after --senders.
    if (o.senders > o.clients) {
        *error = "--senders must not exceed --clients";
        return std::nullopt;
    }
    // With --threads 8 and --clients 3, three threads run, each with one client.
    o.threads = std::min(o.threads, o.clients);
    return o;
}

} // namespace palaverix::bench
