/*
 * Counts nanosecond durations in log-linear buckets and answers quantiles by walking the running
 * total of bucket counts. bucketOf and upperEdge are inverses over bucket ranges. Merge adds
 * counts index by index, which works because every histogram has the same 7424 buckets.
 */
#include "LatencyHistogram.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace palaverix::bench {

LatencyHistogram::LatencyHistogram() : m_buckets(size_t(bucketOf(UINT64_MAX)) + 1, 0) {}

int LatencyHistogram::bucketOf(std::uint64_t ns) {
    if (ns < SubCount)
        return int(ns);
    const int e = std::bit_width(ns) - 1; // SubBits..63
    // The seven bits below the leading one pick the sub-bucket: 1000 ns has e = 9, sub = (1000 >>
    // 2) & 127 = 122, bucket 3 * 128 + 122 = 506.
    const int sub = int((ns >> (e - SubBits)) & (SubCount - 1));
    return (e - SubBits + 1) * SubCount + sub;
}

std::uint64_t LatencyHistogram::upperEdge(int bucket) {
    if (bucket < SubCount)
        return std::uint64_t(bucket);
    const int e = bucket / SubCount + SubBits - 1;
    const std::uint64_t sub = std::uint64_t(bucket % SubCount);
    // Bucket 506 gives e = 9 and sub = 122, so the lower edge is (128 + 122) << 2 = 1000 and the
    // upper edge is 1003.
    const std::uint64_t lower = (SubCount + sub) << (e - SubBits);
    return lower + ((std::uint64_t(1) << (e - SubBits)) - 1);
}

void LatencyHistogram::record(std::uint64_t ns) {
    ++m_buckets[size_t(bucketOf(ns))];
    ++m_count;
    m_max = std::max(m_max, ns);
}

void LatencyHistogram::merge(const LatencyHistogram& other) {
    for (size_t i = 0; i < m_buckets.size(); ++i)
        m_buckets[i] += other.m_buckets[i];
    m_count += other.m_count;
    m_max = std::max(m_max, other.m_max);
}

std::uint64_t LatencyHistogram::quantile(double q) const {
    if (m_count == 0)
        return 0;
    const double clamped = std::clamp(q, 0.0, 1.0);
    // With 200 values, q = 0.99 gives rank 198, and q = 0 still finds the first recorded value.
    const auto rank =
        std::max<std::uint64_t>(1, std::uint64_t(std::ceil(clamped * double(m_count))));
    std::uint64_t seen = 0;
    for (size_t i = 0; i < m_buckets.size(); ++i) {
        seen += m_buckets[i];
        if (seen >= rank)
            return std::min(upperEdge(int(i)), m_max);
    }
    return m_max;
}

} // namespace palaverix::bench
