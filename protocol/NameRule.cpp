/*
 * Judges a name's form by one rule in two versions, one for wire bytes and one for typed text.
 * Checks run in a fixed order (empty, too long, bad character, outer space), so a name of 17
 * characters that also holds a tab is reported as TooLong. Name comparison folds only ASCII
 * letters.
 */
#include "NameRule.h"

#include "Frame.h"

namespace palaverix {

NameProblem nameFormProblem(QByteArrayView wireName) {
    if (wireName.isEmpty())
        return NameProblem::Empty;
    if (wireName.size() > MaxNameLength)
        return NameProblem::TooLong;
    for (char c : wireName) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 32 || b > 126)
            return NameProblem::BadCharacter;
    }
    if (wireName.front() == ' ' || wireName.back() == ' ')
        return NameProblem::OuterSpace;
    return NameProblem::None;
}

NameProblem nameFormProblem(const QString& name) {
    if (name.isEmpty())
        return NameProblem::Empty;
    if (name.size() > MaxNameLength)
        return NameProblem::TooLong;
    for (QChar c : name) {
        if (c.unicode() < 32 || c.unicode() > 126)
            return NameProblem::BadCharacter;
    }
    if (name.front() == u' ' || name.back() == u' ')
        return NameProblem::OuterSpace;
    return NameProblem::None;
}

bool sameName(QByteArrayView a, QByteArrayView b) {
    // Two empty views are equal without comparing any bytes; otherwise sizes must match before the
    // case-blind comparison.
    return a.size() == b.size() && (a.isEmpty() || qstrnicmp(a.data(), b.data(), a.size()) == 0);
}

bool sameName(const QString& a, const QString& b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        // Only A-Z is folded, by adding 32 (A, 65, becomes a, 97); other characters must match
        // exactly, so É and é are different names.
        char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x >= u'A' && x <= u'Z')
            x = char16_t(x + 32);
        if (y >= u'A' && y <= u'Z')
            y = char16_t(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

} // namespace palaverix
