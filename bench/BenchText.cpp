#include "BenchText.h"

#include <array>
#include <cstring>

namespace palaverix::bench {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

char* putHex(char* p, std::uint64_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        p[i] = kHexDigits[value & 0xf];
        value >>= 4;
    }
    return p + digits;
}

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// High bit of every byte of x that lies in [lo, hi]; x must be ASCII.
constexpr std::uint64_t bytesInRange(std::uint64_t x, std::uint8_t lo, std::uint8_t hi) {
    const std::uint64_t atLeastLo = x + (0x80 - lo) * kOnes;
    const std::uint64_t aboveHi = x + (0x7f - hi) * kOnes;
    return atLeastLo & ~aboveHi & kHighBits;
}

// Eight lower-case hex digits at p, all checked, read eight at a time: this
// runs once per delivery and must not cost the generator what the server is
// being measured for.
bool getHex8(const char* p, std::uint32_t* value) {
    std::uint64_t x;
    std::memcpy(&x, p, sizeof x);
    if (x & kHighBits)
        return false;
    if ((bytesInRange(x, '0', '9') | bytesInRange(x, 'a', 'f')) != kHighBits)
        return false;
    // Digit values, one per byte, the first digit in the lowest byte.
    std::uint64_t v = (x & 0x0f0f0f0f0f0f0f0full) + ((x >> 6) & kOnes) * 9;
    v = ((v << 4) | (v >> 8)) & 0x00ff00ff00ff00ffull;
    v = ((v << 8) | (v >> 16)) & 0x0000ffff0000ffffull;
    v = ((v << 16) | (v >> 32)) & 0xffffffffull;
    *value = std::uint32_t(v);
    return true;
}

// The filler of every text, indexed by position in the text: a damaged or
// shifted text then fails one memcmp.
const char* filler() {
    static const std::array<char, BenchMaxTextSize> table = [] {
        std::array<char, BenchMaxTextSize> t{};
        for (int i = 0; i < BenchMaxTextSize; ++i)
            t[i] = char('A' + i % 26);
        return t;
    }();
    return table.data();
}

} // namespace

void appendBenchText(QByteArray& out, const BenchStamp& stamp, int size) {
    const qsizetype at = out.size();
    out.resize(at + size);
    char* p = out.data() + at;
    p = putHex(p, stamp.sender, 8);
    *p++ = ':';
    p = putHex(p, stamp.seq, 8);
    *p++ = ':';
    p = putHex(p, stamp.sentNs, 16);
    *p++ = ':';
    std::memcpy(p, filler() + BenchTextHeaderSize, size_t(size - BenchTextHeaderSize));
}

std::optional<BenchStamp> parseBenchText(QByteArrayView text, int size) {
    if (text.size() != size || size < BenchTextHeaderSize || size > BenchMaxTextSize)
        return std::nullopt;
    const char* p = text.data();
    if (p[8] != ':' || p[17] != ':' || p[34] != ':')
        return std::nullopt;
    std::uint32_t sender = 0;
    std::uint32_t seq = 0;
    std::uint32_t timeHigh = 0;
    std::uint32_t timeLow = 0;
    if (!getHex8(p, &sender) || !getHex8(p + 9, &seq) || !getHex8(p + 18, &timeHigh) ||
        !getHex8(p + 26, &timeLow))
        return std::nullopt;
    if (std::memcmp(p + BenchTextHeaderSize, filler() + BenchTextHeaderSize,
                    size_t(size - BenchTextHeaderSize)) != 0)
        return std::nullopt;
    return BenchStamp{sender, seq, std::uint64_t(timeHigh) << 32 | timeLow};
}

} // namespace palaverix::bench
