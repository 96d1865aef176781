#pragma once

#include <QByteArrayView>
#include <QString>

namespace palaverix {

// The rule a server applies to a name a user asks for: 1 to MaxNameLength
// printable ASCII characters (32-126), no space at either end, and unique
// among the users when letter case is ignored. The server, the settings
// dialog and the web gateway all judge names by this one rule, so a client
// can tell its user why a name will not be taken before it is sent.
enum class NameProblem {
    None,
    Empty,
    TooLong,
    OuterSpace,
    BadCharacter, // outside printable ASCII: umlauts, controls, emoji
    InUse,        // only from checks that know the other names
};

// The form of a name as it goes on the wire (uniqueness is not judged).
NameProblem nameFormProblem(QByteArrayView wireName);
// The same rule for a name as typed; any character outside printable ASCII
// is BadCharacter, since the wire form could not carry it unchanged.
NameProblem nameFormProblem(const QString& name);

// Two names are the same name when they differ only in ASCII letter case.
bool sameName(QByteArrayView a, QByteArrayView b);
bool sameName(const QString& a, const QString& b);

} // namespace palaverix
