// Splitting a user-list field never yields more names than asked for, and a
// list built from names without the separator splits back into those names.
#include "UserListField.h"

#include <cstdint>
#include <cstdlib>

using namespace palaverix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const qsizetype cap = data[0];
    const QByteArrayView field(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const QList<QByteArray> names = splitUserList(field, cap);
    if (names.size() > cap)
        std::abort();
    qsizetype consumed = 0;
    for (const QByteArray& n : names) {
        if (n.contains(UserListSeparator))
            std::abort();
        consumed += n.size() + 1;
    }
    if (consumed > field.size())
        std::abort();

    QByteArray rebuilt;
    for (const QByteArray& n : names)
        appendUserListName(rebuilt, n);
    if (rebuilt != field.first(consumed))
        std::abort();
    if (splitUserList(rebuilt, cap) != names)
        std::abort();
    return 0;
}
