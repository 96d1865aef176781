/*
 * Parses the dotted IPv4 text of listen addresses and networks into QHostAddress values, and tests
 * an address against a list of networks. Both parsers use one strict reader that takes four
 * decimal parts and packs them into a 32-bit number. The network parser then reads an optional
 * prefix and requires the host bits below that prefix to be zero.
 */
#include "AddressOptions.h"

#include <QStringList>

namespace palaverix::web {

namespace {

// "a.b.c.d" with four decimal parts of at most three digits, each 0..255.
std::optional<quint32> parseDotted(const QString& text) {
    const QStringList parts = text.split(u'.');
    // Only exactly four parts are taken: "1.2.3" gives three and "1.2.3.4." gives five, and both
    // are refused.
    if (parts.size() != 4)
        return std::nullopt;
    quint32 value = 0;
    for (const QString& part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return std::nullopt;
        for (QChar c : part) {
            if (c < u'0' || c > u'9')
                return std::nullopt;
        }
        const uint n = part.toUInt();
        if (n > 255)
            return std::nullopt;
        value = (value << 8) | n;
    }
    return value;
}

} // namespace

std::optional<QHostAddress> parseListenAddress(const QString& text) {
    const auto value = parseDotted(text);
    if (!value)
        return std::nullopt;
    const QHostAddress address(*value);
    if (address.isMulticast() || address.isBroadcast())
        return std::nullopt;
    return address;
}

std::optional<Network> parseNetwork(const QString& text) {
    const qsizetype slash = text.indexOf(u'/');
    const QString addressText = slash < 0 ? text : text.left(slash);
    const auto value = parseDotted(addressText);
    if (!value)
        return std::nullopt;
    int prefix = 32;
    if (slash >= 0) {
        const QString prefixText = text.mid(slash + 1);
        if (prefixText.isEmpty() || prefixText.size() > 2)
            return std::nullopt;
        for (QChar c : prefixText) {
            if (c < u'0' || c > u'9')
                return std::nullopt;
        }
        prefix = prefixText.toInt();
        if (prefix > 32)
            return std::nullopt;
    }
    const quint32 hostMask =
        prefix == 0 ? 0xFFFFFFFFu : (prefix == 32 ? 0u : (0xFFFFFFFFu >> prefix));
    if ((*value & hostMask) != 0)
        return std::nullopt;
    return Network{QHostAddress(*value), prefix};
}

bool inNetworks(const QHostAddress& address, const QList<Network>& networks) {
    for (const Network& n : networks) {
        // An empty list matches nothing, so the result is false.
        if (address.isInSubnet(n))
            return true;
    }
    return false;
}

} // namespace palaverix::web
