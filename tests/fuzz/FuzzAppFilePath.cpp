// Any command line: the side-file path is the stem plus the extension, and
// the stem and program path both lie in the directory found.
#include "MODUL_ApplicationBase.h"

#include <cstdint>
#include <cstdlib>

using namespace palaverix::client::MODUL_ApplicationBase;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString line = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const AppPathCache cache = parseCommandLine(line);
    if (!cache.stem.startsWith(cache.directory) || !cache.programPath.startsWith(cache.directory))
        std::abort();
    if (!cache.stem.endsWith(u'.'))
        std::abort();
    if (appFilePathFrom(cache, QStringView(u"\0", 1)) != cache.programPath)
        std::abort();
    if (appFilePathFrom(cache, QStringView(u"\1", 1)) != cache.directory)
        std::abort();
    const QString ini = appFilePathFrom(cache, u"INI");
    if (ini.compare(cache.stem + QStringLiteral("ini"), Qt::CaseInsensitive) != 0)
        std::abort();
    (void)isAutorun(line);
    return 0;
}
