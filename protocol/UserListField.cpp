/*
 * Splits a user-list field back into the names appendUserListName wrote, each ended by the
 * separator byte.
 */
#include "UserListField.h"

namespace palaverix {

QList<QByteArray> splitUserList(QByteArrayView field, qsizetype maxNames) {
    QList<QByteArray> names;
    qsizetype start = 0;
    while (names.size() < maxNames) {
        const qsizetype sep = field.indexOf(UserListSeparator, start);
        // No separator left: trailing bytes are dropped.
        if (sep < 0)
            break;
        names.append(field.sliced(start, sep - start).toByteArray());
        start = sep + 1;
    }
    return names;
}

} // namespace palaverix
