#pragma once

#include "LoadOptions.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace palaverix::bench {

enum class LoadPhase : int {
    Connect, // connect and wait for the greetings
    Run,     // senders send until stopNs
    Drain,   // no more sending; texts under way still arrive
    Done,
};

// What the coordinating thread and the workers share. Workers write a
// client's name before counting it as greeted (release); the coordinator
// reads the names only after every client is greeted (acquire), and the
// workers read them only after the phase has become Run.
struct LoadShared {
    explicit LoadShared(const LoadOptions& o)
        : options(o), names(size_t(o.clients)), senderClient(size_t(o.senders)) {}

    const LoadOptions& options;
    std::vector<std::string> names; // name the server registered, by client index
    std::vector<int> senderClient;  // client index of each sender
    std::atomic<int> greeted{0};
    std::atomic<LoadPhase> phase{LoadPhase::Connect};
    std::atomic<std::uint64_t> startNs{0};
    std::atomic<std::uint64_t> stopNs{0};

    void fail(const std::string& why) {
        std::lock_guard lock(failureMutex);
        if (failure.empty())
            failure = why;
        failed.store(true, std::memory_order_release);
    }
    std::string failureText() {
        std::lock_guard lock(failureMutex);
        return failure;
    }
    std::atomic<bool> failed{false};

private:
    std::mutex failureMutex;
    std::string failure;
};

} // namespace palaverix::bench
