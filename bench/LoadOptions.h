#pragma once

#include <optional>
#include <string>

namespace palaverix::bench {

enum class LoadMode {
    Saturate, // each sender keeps a bounded window of texts in flight
    Rate,     // each sender sends at a fixed rate, like people chatting
    Idle,     // clients only connect and stay idle; for the server's memory
};

// Command line of palaverix_loadgen.
struct LoadOptions {
    std::string host = "127.0.0.1";
    int port = 0;
    int clients = 256;
    int senders = 8;
    int textSize = 64;
    LoadMode mode = LoadMode::Saturate;
    int window = 32;
    double rate = 20.0; // texts per second per sender
    double durationS = 10.0;
    double drainS = 5.0;
    // Time the connected clients stay idle before the idle memory is read;
    // long enough for one 2 s keep-alive round of the server.
    double settleS = 2.5;
    double greetTimeoutS = 60.0;
    int threads = 1;
    int serverPid = 0;
    // Clients connecting but not yet greeted at one time, so the server's
    // accept queue never overflows into SYN retries.
    int connectBatch = 32;

    static const char* usage();
    // Parses argv; on failure returns nothing and sets error (empty error
    // with no options means --help was asked for).
    static std::optional<LoadOptions> parse(int argc, char** argv, std::string* error);
};

const char* modeName(LoadMode mode);

} // namespace palaverix::bench
