/*
 * Looks up compiled-in texts by number through a binary search over entries sorted by number.
 */
#include "TextTable.h"

#include <algorithm>

namespace palaverix::client {

const NumberedText* TextTable::find(int number) const {
    const auto it = std::lower_bound(
        m_entries.begin(), m_entries.end(), number,
        [](const NumberedText& entry, int wanted) { return entry.number < wanted; });
    // lower_bound may stop at a larger number, so equality must be checked before returning.
    return it != m_entries.end() && it->number == number ? &*it : nullptr;
}

QString TextTable::LoadText(int number) const {
    const NumberedText* entry = find(number);
    return entry ? QString::fromUtf16(entry->text) : QString();
}

} // namespace palaverix::client
