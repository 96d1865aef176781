#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <optional>

namespace palaverix::bench {

// What a load-generator text carries so that every receiver can tell who sent
// it, spot gaps and repeats, and time its trip through the server.
struct BenchStamp {
    std::uint32_t sender = 0; // sender index, not client index
    std::uint32_t seq = 0;    // per sender, from 0 without gaps
    std::uint64_t sentNs = 0; // CLOCK_MONOTONIC when handed to the socket
};

// "ssssssss:qqqqqqqq:tttttttttttttttt:" in lower-case hex, then a fixed filler up
// to the text size. Only printable ASCII, so no NUL and no byte 1 reach the
// wire.
inline constexpr int BenchTextHeaderSize = 8 + 1 + 8 + 1 + 16 + 1;
// Leaves room for the sender's name and the NULs in a relayed frame.
inline constexpr int BenchMaxTextSize = 60000;

// Appends a text of exactly size bytes (BenchTextHeaderSize..BenchMaxTextSize).
void appendBenchText(QByteArray& out, const BenchStamp& stamp, int size);

// Reads a text written by appendBenchText with the same size. Anything else,
// including a damaged filler, gives nothing.
std::optional<BenchStamp> parseBenchText(QByteArrayView text, int size);

} // namespace palaverix::bench
