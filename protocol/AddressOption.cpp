#include "AddressOption.h"

#include "FloodGate.h"

#include <limits>

namespace palaverix {

namespace {

enum class Number { Ok, NotDecimal, LeadingZero, TooLarge };

// ASCII digits only (no sign, space or other script's digits), no leading
// zero but in "0" itself, at most max.
Number readDecimal(QStringView text, int max, int* value) {
    // The checks run in order: a non-digit anywhere comes before a leading zero, which comes
    // before the range. So "0x1" is NotDecimal, "007" is LeadingZero, and "256" with max 255 is
    // TooLarge.
    if (text.isEmpty())
        return Number::NotDecimal;
    qint64 v = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return Number::NotDecimal;
        if (v <= max) // stops growing once past max: no overflow
            v = v * 10 + (c.unicode() - u'0');
    }
    if (text.size() > 1 && text.front() == u'0')
        return Number::LeadingZero;
    if (v > max)
        return Number::TooLarge;
    *value = int(v);
    return Number::Ok;
}

QString invalid(QStringView option, QStringView text, const QString& reason) {
    return QStringLiteral("invalid %1 \"%2\": %3").arg(option, text, reason);
}

// Four decimal parts 0-255; a reason when the text is not that.
QString readAddress(QStringView text, quint32* address) {
    const QString notAnAddress =
        QStringLiteral("not an IPv4 address (four decimal numbers 0-255, e.g. 192.168.1.10)");
    // Splitting keeps empty parts, so "1.2.3." has four parts and fails on the empty one as not an
    // address.
    const auto parts = text.split(u'.');
    if (parts.size() != 4)
        return notAnAddress;
    quint32 a = 0;
    for (const QStringView part : parts) {
        int v = 0;
        switch (readDecimal(part, 255, &v)) {
        case Number::Ok:
            break;
        case Number::NotDecimal:
            return notAnAddress;
        case Number::LeadingZero:
            return QStringLiteral("\"%1\" has a leading zero, which some programs read as octal; "
                                  "write the decimal number without it")
                .arg(part);
        case Number::TooLarge:
            return QStringLiteral("\"%1\" is over 255").arg(part);
        }
        a = a << 8 | quint32(v);
    }
    *address = a;
    return {};
}

quint32 maskOf(int prefix) {
    // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined; prefix 24
    // gives 0xFFFFFF00.
    return prefix == 0 ? 0 : ~quint32(0) << (32 - prefix);
}

} // namespace

OptionValue<quint16> parsePortOption(QStringView option, QStringView text) {
    int v = 0;
    // Port 0 passes here, and the value returned alongside an error is 0.
    if (readDecimal(text, 65535, &v) != Number::Ok)
        return {
            0, invalid(option, text,
                       QStringLiteral("a port is a decimal number 0-65535 without leading zeros"))};
    return {quint16(v), {}};
}

OptionValue<qint64> parseFloodLimit(QStringView option, QStringView text) {
    // Guarantees that the int cast of MaxRate below keeps its value.
    static_assert(FloodGate::MaxRate <= std::numeric_limits<int>::max());
    int v = 0;
    if (readDecimal(text, int(FloodGate::MaxRate), &v) != Number::Ok)
        return {0, invalid(option, text,
                           QStringLiteral("a rate is a decimal number of bytes per second "
                                          "0-%1 without leading zeros (0: no limit)")
                               .arg(FloodGate::MaxRate))};
    return {v, {}};
}

OptionValue<QHostAddress> parseListenAddress(QStringView option, QStringView text) {
    if (text.isEmpty())
        return {{}, invalid(option, text, QStringLiteral("no address given"))};
    if (text.contains(u'/')) {
        return {{},
                invalid(option, text,
                        QStringLiteral("an address to listen on takes no prefix length"))};
    }
    quint32 a = 0;
    if (const QString why = readAddress(text, &a); !why.isEmpty())
        return {{}, invalid(option, text, why)};
    const QHostAddress address(a);
    if (a >> 28 == 0xE) {
        return {
            {},
            invalid(option, text,
                    QStringLiteral("a multicast address; listen on an address of this machine"))};
    }
    if (a == 0xFFFFFFFF) {
        return {{},
                invalid(option, text,
                        QStringLiteral("the broadcast address; listen on an address of this "
                                       "machine"))};
    }
    return {address, {}};
}

OptionValue<Ipv4Network> parseNetwork(QStringView option, QStringView text) {
    if (text.isEmpty())
        return {{}, invalid(option, text, QStringLiteral("no network given"))};
    const qsizetype slash = text.indexOf(u'/');
    const QStringView addressText = slash < 0 ? text : text.left(slash);
    // Without a slash, the text names a single host with prefix 32.
    int prefix = 32;
    if (slash >= 0) {
        if (addressText.isEmpty())
            return {{}, invalid(option, text, QStringLiteral("no address before the \"/\""))};
        if (readDecimal(text.mid(slash + 1), 32, &prefix) != Number::Ok) {
            return {{},
                    invalid(option, text,
                            QStringLiteral("the prefix length after the \"/\" must be a decimal "
                                           "number 0-32"))};
        }
    }
    quint32 a = 0;
    if (const QString why = readAddress(addressText, &a); !why.isEmpty())
        return {{}, invalid(option, text, why)};
    const quint32 network = a & maskOf(prefix);
    if (network != a) {
        return {{},
                invalid(option, text,
                        QStringLiteral("host bits are set; did you mean %1/%2?")
                            .arg(QHostAddress(network).toString())
                            .arg(prefix))};
    }
    return {{QHostAddress(a), prefix}, {}};
}

QString conflictingListenAddresses(QStringView option, const QList<QHostAddress>& addresses) {
    const QHostAddress any(QHostAddress::AnyIPv4);
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        for (qsizetype j = i + 1; j < addresses.size(); ++j) {
            const QHostAddress& a = addresses[i];
            const QHostAddress& b = addresses[j];
            if (a == b)
                return QStringLiteral("%1 %2 is given twice").arg(option, a.toString());
            if (a == any || b == any) {
                return QStringLiteral("%1 0.0.0.0 (every address) overlaps %1 %2; give either "
                                      "0.0.0.0 alone or the addresses")
                    .arg(option, (a == any ? b : a).toString());
            }
        }
    }
    return {};
}

OptionValue<QList<QHostAddress>> parseListenAddresses(QStringView option,
                                                      const QStringList& texts) {
    QList<QHostAddress> addresses;
    for (const QString& text : texts) {
        // Each text is checked on its own first, so a malformed address is reported before any
        // conflict between addresses.
        const auto address = parseListenAddress(option, text);
        if (!address.ok())
            return {{}, address.error};
        addresses.append(address.value);
    }
    if (QString conflict = conflictingListenAddresses(option, addresses); !conflict.isEmpty())
        return {{}, conflict};
    return {addresses, {}};
}

OptionValue<QList<Ipv4Network>> parseNetworks(QStringView option, const QStringList& texts) {
    QList<Ipv4Network> networks;
    // Networks are not checked against each other; overlapping or repeated ones are all kept.
    for (const QString& text : texts) {
        const auto network = parseNetwork(option, text);
        if (!network.ok())
            return {{}, network.error};
        networks.append(network.value);
    }
    return {networks, {}};
}

QString describeAddresses(const QList<QHostAddress>& addresses) {
    if (addresses.isEmpty() ||
        addresses == QList<QHostAddress>{QHostAddress(QHostAddress::AnyIPv4)})
        return QStringLiteral("all IPv4 addresses");
    QStringList texts;
    for (const QHostAddress& a : addresses)
        texts.append(a.toString());
    return texts.join(QStringLiteral(", "));
}

} // namespace palaverix
