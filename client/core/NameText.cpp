/*
 * Turns the form check of a user name into the edition's message: nameFormProblem classifies the
 * name, and each refusal loads its numbered text, filling "#" with the length limit or "$" with
 * the first character outside printable ASCII.
 */
#include "NameText.h"

#include "ClientTexts.h"
#include "DisplayText.h"
#include "Frame.h"
#include "NameRule.h"
#include "TextTemplate.h"

namespace palaverix::client {

namespace {

// The first character the wire cannot carry, whole (a surrogate pair stays
// one character) and shown as plain text.
QString firstBadCharacter(const QString& name) {
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name.at(i).unicode();
        // Printable ASCII (space through tilde) passes; anything else, including tab or any
        // non-ASCII letter, is the character shown.
        if (c >= 32 && c <= 126)
            continue;
        const bool pair =
            QChar::isHighSurrogate(c) && i + 1 < name.size() && name.at(i + 1).isLowSurrogate();
        return displayText(name.mid(i, pair ? 2 : 1));
    }
    // Empty when every character is in range.
    return {};
}

} // namespace

QString nameProblemText(const ClientEdition& edition, const QString& name) {
    switch (nameFormProblem(name)) {
    case NameProblem::None:
    // InUse is not a matter of form, so it gives no text here.
    case NameProblem::InUse:
        return {};
    case NameProblem::Empty:
        return edition.LoadText(TextNameEmpty);
    case NameProblem::TooLong:
        return fillPlaceholder(edition.LoadText(TextNameTooLong), u'#',
                               QString::number(MaxNameLength));
    case NameProblem::OuterSpace:
        return edition.LoadText(TextNameOuterSpace);
    case NameProblem::BadCharacter:
        return fillPlaceholder(edition.LoadText(TextNameBadCharacter), u'$',
                               firstBadCharacter(name));
    }
    return {};
}

} // namespace palaverix::client
