#pragma once

#include <QByteArray>
#include <QStringView>

namespace palaverix::web {

// Appends text as a JSON string (quotes included) in UTF-8. Written by hand
// because every text a browser sees passes here: one pass, no document
// object. Lone surrogates (which no valid UTF-8 can hold) become U+FFFD.
void appendJsonString(QByteArray& out, QStringView text);

} // namespace palaverix::web
