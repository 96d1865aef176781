#pragma once

#include <QString>
#include <QStringView>

#include <vector>

namespace palaverix::client {

// Where one character of a folded text came from in the original.
struct FoldOrigin {
    qsizetype start = 0;
    qsizetype end = 0;
};

// Text as the history's letter index holds it, and as searches are put to
// it: letters and digits without their diacritics and case folded
// ("Müller" gives "muller"); every run of other characters, and the start,
// becomes two blanks. The trigram tokenizer of SQLite 3.40 cannot drop
// diacritics itself, and the two blanks let "  r" (three characters, one
// trigram) find the words that begin with r. origin, when given, gets one
// entry per UTF-16 unit of the result.
QString foldForIndex(QStringView text, std::vector<FoldOrigin>* origin = nullptr);

} // namespace palaverix::client
