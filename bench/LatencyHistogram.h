#pragma once

#include <cstdint>
#include <vector>

namespace palaverix::bench {

// Log-linear histogram of durations in nanoseconds: exact below 128 ns, then
// 128 buckets per power of two, so a quantile is off by less than 1 % and
// recording costs a few instructions and no allocation.
class LatencyHistogram {
public:
    LatencyHistogram();

    void record(std::uint64_t ns);
    void merge(const LatencyHistogram& other);

    std::uint64_t count() const { return m_count; }
    std::uint64_t max() const { return m_max; }
    // Upper edge of the bucket holding quantile q (0..1), never above max();
    // 0 when empty.
    std::uint64_t quantile(double q) const;

private:
    static constexpr int SubBits = 7;
    static constexpr int SubCount = 1 << SubBits;

    static int bucketOf(std::uint64_t ns);
    static std::uint64_t upperEdge(int bucket);

    std::vector<std::uint64_t> m_buckets;
    std::uint64_t m_count = 0;
    std::uint64_t m_max = 0;
};

} // namespace palaverix::bench
