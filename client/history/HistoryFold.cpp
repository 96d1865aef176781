#include "HistoryFold.h"

#include <array>

namespace palaverix::client {

namespace {

// What a character becomes: 0 for none of a word, Mark for a combining
// mark (dropped, but part of the word), else the folded character.
constexpr char32_t Mark = 0xFFFFFFFF;

char32_t foldSlow(char32_t c) {
    const QChar::Category category = QChar::category(c);
    if (category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
        category == QChar::Mark_Enclosing)
        return Mark;
    if (!QChar::isLetterOrNumber(c))
        return 0;
    const QString decomposed = QChar::decomposition(c);
    if (!decomposed.isEmpty()) {
        const char32_t base = decomposed.at(0).isHighSurrogate() && decomposed.size() > 1
                                  ? QChar::surrogateToUcs4(decomposed.at(0), decomposed.at(1))
                                  : decomposed.at(0).unicode();
        if (!QChar::isMark(base))
            c = base;
    }
    return QChar::toCaseFolded(c);
}

// The Latin letters a chat mostly holds, looked up instead of decomposed:
// the writer folds every line it keeps.
constexpr char32_t TableSize = 0x250;

const std::array<char32_t, TableSize>& table() {
    static const std::array<char32_t, TableSize> t = [] {
        std::array<char32_t, TableSize> out{};
        for (char32_t c = 0; c < TableSize; ++c)
            out[c] = foldSlow(c);
        return out;
    }();
    return t;
}

char32_t fold(char32_t c) {
    return c < TableSize ? table()[c] : foldSlow(c);
}

} // namespace

QString foldForIndex(QStringView text, std::vector<FoldOrigin>* origin) {
    QString out;
    out.reserve(text.size() + 16);
    out += QLatin1String("  ");
    if (origin) {
        origin->clear();
        origin->reserve(std::size_t(text.size()) + 16);
        origin->insert(origin->end(), 2, FoldOrigin{0, 0});
    }
    // A run of other characters not yet written: where it began, -1 for
    // none. The start counts as one already written.
    qsizetype run = -1;
    bool atStart = true;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        char32_t c = text[i].unicode();
        qsizetype length = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < n && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            length = 2;
        }
        const char32_t f = fold(c);
        if (f == 0) {
            if (run < 0 && !atStart)
                run = i;
        } else if (f == Mark) {
            // Belongs to the character before it, and is marked with it.
            if (origin && !atStart && run < 0)
                origin->back().end = i + length;
        } else {
            if (run >= 0) {
                out += QLatin1String("  ");
                if (origin)
                    origin->insert(origin->end(), 2, FoldOrigin{run, i});
                run = -1;
            }
            atStart = false;
            if (QChar::requiresSurrogates(f)) {
                out += QChar(QChar::highSurrogate(f));
                out += QChar(QChar::lowSurrogate(f));
                if (origin)
                    origin->insert(origin->end(), 2, FoldOrigin{i, i + length});
            } else {
                out += QChar(char16_t(f));
                if (origin)
                    origin->push_back({i, i + length});
            }
        }
        i += length;
    }
    return out;
}

} // namespace palaverix::client
