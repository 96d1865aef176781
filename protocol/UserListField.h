#pragma once

#include <QByteArray>
#include <QList>

namespace palaverix {

inline constexpr char UserListSeparator = '\x01';

// Appends name and the separator byte: every name is followed by byte 1.
inline void appendUserListName(QByteArray& field, QByteArrayView name) {
    field.append(name);
    field.append(UserListSeparator);
}

// Splits a user-list field into at most maxNames names. Characters after the
// last separator are not a name.
QList<QByteArray> splitUserList(QByteArrayView field, qsizetype maxNames);

} // namespace palaverix
