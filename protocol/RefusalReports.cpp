#include "RefusalReports.h"

namespace palaverix {

RefusalReports::RefusalReports(qint64 gapMs, int capacity)
    : m_gapMs(gapMs), m_capacity(qMax(1, capacity)) {
    m_reported.reserve(m_capacity);
}

bool RefusalReports::shouldReport(quint32 address, qint64 nowMs) {
    // An address is reported again only once its entry expired, so each
    // address has exactly one entry in m_order.
    while (!m_order.empty() && nowMs - m_order.front().second >= m_gapMs) {
        m_reported.remove(m_order.front().first);
        m_order.pop_front();
    }
    if (m_reported.contains(address))
        return false;
    if (int(m_order.size()) >= m_capacity) {
        m_reported.remove(m_order.front().first);
        m_order.pop_front();
    }
    m_reported.insert(address);
    m_order.emplace_back(address, nowMs);
    return true;
}

} // namespace palaverix
