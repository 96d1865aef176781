#pragma once

#include <QString>
#include <QStringView>

#include <array>

namespace palaverix {

// The four octets of an IPv4 address, first octet first. A typed value may
// stand above 255 for a moment before the address box clamps it.
using Octets = std::array<int, 4>;

// Reads a number the forgiving way the address box needs: leading blanks are
// skipped, reading stops at the first character that cannot continue the
// number, and a text without digits reads as 0. Huge values saturate instead
// of overflowing.
int readLenientNumber(QStringView text);

// Dotted text to octets: missing parts read as 0, parts after the fourth are
// ignored and a part outside 0..255 becomes 0, so any text yields an address.
Octets parseAddressText(QStringView text);

// "192.168.0.1": each octet in decimal without leading zeros.
QString addressText(const Octets& octets);

} // namespace palaverix
