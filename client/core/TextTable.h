#pragma once

#include <QString>

#include <span>

namespace palaverix::client {

struct NumberedText {
    int number;
    const char16_t* text;
};

// One language's numbered texts, compiled in. Entries are sorted by number.
class TextTable {
public:
    constexpr explicit TextTable(std::span<const NumberedText> entries) : m_entries(entries) {}

    // The text of that number; empty for a number the table does not hold.
    QString LoadText(int number) const;
    std::span<const NumberedText> entries() const { return m_entries; }

private:
    const NumberedText* find(int number) const;

    std::span<const NumberedText> m_entries;
};

} // namespace palaverix::client
