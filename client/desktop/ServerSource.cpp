/*
 * Sorts dotted IPv4 strings by range: ipv4 parses a string and turns down anything that is not
 * IPv4, inNetwork compares leading bits, and isSiteAddress keeps only host addresses in the
 * private, link-local or loopback ranges.
 */
#include "ServerSource.h"

#include <QHostAddress>

namespace palaverix::client {

namespace {

bool ipv4(const QString& address, quint32* value) {
    const QHostAddress a(address);
    if (a.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    *value = a.toIPv4Address();
    return true;
}

bool inNetwork(quint32 address, quint32 network, int prefix) {
    return (address >> (32 - prefix)) == (network >> (32 - prefix));
}

} // namespace

bool isHostAddress(const QString& address) {
    quint32 a = 0;
    return ipv4(address, &a) && !inNetwork(a, 0x00000000, 8) && !inNetwork(a, 0xE0000000, 4) &&
           !inNetwork(a, 0xF0000000, 4);
}

bool isSiteAddress(const QString& address) {
    quint32 a = 0;
    return isHostAddress(address) && ipv4(address, &a) &&
           (inNetwork(a, 0x0A000000, 8) || inNetwork(a, 0xAC100000, 12) ||
            inNetwork(a, 0xC0A80000, 16) || inNetwork(a, 0xA9FE0000, 16) ||
            inNetwork(a, 0x7F000000, 8));
}

} // namespace palaverix::client
