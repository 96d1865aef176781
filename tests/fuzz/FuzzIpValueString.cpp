// Any text given to the address box as its value string yields four octets
// in 0..255, and the text of those octets reads back to the same address.
#include "AddressText.h"

#include <cstdint>
#include <cstdlib>

using namespace palaverix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const Octets octets = parseAddressText(text);
    for (int o : octets) {
        if (o < 0 || o > 255)
            std::abort();
    }
    if (parseAddressText(addressText(octets)) != octets)
        std::abort();
    (void)readLenientNumber(text);
    return 0;
}
