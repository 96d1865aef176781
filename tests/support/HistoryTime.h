#pragma once

#include <QDate>
#include <QDateTime>

// Noon plus minute on a fixed day plus day, local time, as history lines
// store it: fixed dates make day views and ranges in the tests repeatable.
inline qint64 at(int day, int minute) {
    return QDate(2026, 1, 10)
        .addDays(day)
        .startOfDay()
        .addSecs(12 * 3600 + minute * 60)
        .toMSecsSinceEpoch();
}
