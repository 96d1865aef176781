#pragma once

#include "TextTemplate.h"

#include <QString>

namespace palaverix::client {

// A chat log text from its template and a frame's two fields: the bar that
// ends the line goes on first, then "#" takes the first field and "$" the
// second, so bars in either field split the line and a "$" inside the first
// field is filled by the second.
inline QString fillLogTemplate(const QString& logTemplate, const QString& f1, const QString& f2) {
    return fillPlaceholder(fillPlaceholder(logTemplate + u'|', u'#', f1), u'$', f2);
}

} // namespace palaverix::client
