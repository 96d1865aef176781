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

// Value of a hex digit, or 0x80 for anything else: the digits of a field are
// read without a branch per character.
constexpr std::array<std::uint8_t, 256> kHexValue = [] {
    std::array<std::uint8_t, 256> t{};
    t.fill(0x80);
    for (int c = 0; c < 10; ++c)
        t[size_t('0' + c)] = std::uint8_t(c);
    for (int c = 0; c < 6; ++c)
        t[size_t('a' + c)] = std::uint8_t(10 + c);
    return t;
}();

bool getHex(const char* p, int digits, std::uint64_t* value) {
    std::uint64_t v = 0;
    std::uint8_t bad = 0;
    for (int i = 0; i < digits; ++i) {
        const std::uint8_t d = kHexValue[static_cast<unsigned char>(p[i])];
        bad |= d;
        v = (v << 4) | (d & 0xf);
    }
    *value = v;
    return (bad & 0x80) == 0;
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
    p = putHex(p, stamp.sender, 4);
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
    if (p[4] != ':' || p[13] != ':' || p[30] != ':')
        return std::nullopt;
    std::uint64_t sender = 0;
    std::uint64_t seq = 0;
    std::uint64_t sentNs = 0;
    if (!getHex(p, 4, &sender) || !getHex(p + 5, 8, &seq) || !getHex(p + 14, 16, &sentNs))
        return std::nullopt;
    if (std::memcmp(p + BenchTextHeaderSize, filler() + BenchTextHeaderSize,
                    size_t(size - BenchTextHeaderSize)) != 0)
        return std::nullopt;
    return BenchStamp{std::uint32_t(sender), std::uint32_t(seq), sentNs};
}

} // namespace palaverix::bench
