/*
 * Converts between dotted IPv4 text and four integer octets for the address box: parseAddressText
 * cuts the text at dots and reads each part with readLenientNumber, and addressText joins the
 * octets back with dots.
 */
#include "AddressText.h"

#include <algorithm>

namespace palaverix {

int readLenientNumber(QStringView text) {
    // Capping each step at a billion keeps value * 10 inside long long and the result inside int;
    // "99999999999" reads as 1000000000.
    constexpr long long saturation = 1'000'000'000;
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        value = std::min(saturation, value * 10 + (text[i].unicode() - u'0'));
    return int(negative ? -value : value);
}

Octets parseAddressText(QStringView text) {
    // The padding gives each of the four steps a dot to find.
    const QString padded = text.toString() + QStringLiteral("....");
    Octets octets{};
    qsizetype start = 0;
    for (int& octet : octets) {
        const qsizetype dot = padded.indexOf(u'.', start);
        const int value = readLenientNumber(QStringView(padded).sliced(start, dot - start));
        // A negative or too large part gives 0: "10.300.-1" reads as 10, 0, 0, 0, the missing
        // fourth part included.
        octet = value >= 0 && value <= 255 ? value : 0;
        start = dot + 1;
    }
    return octets;
}

QString addressText(const Octets& octets) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(octets[0])
        .arg(octets[1])
        .arg(octets[2])
        .arg(octets[3]);
}

} // namespace palaverix
