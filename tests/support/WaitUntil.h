#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>

// Runs the event loop until pred holds or timeoutMs have passed; true when
// pred held. For programs that do without Qt Test (fuzzers, soak, benches);
// never re-entered from inside an event handler.
template <typename Pred> bool waitUntil(Pred pred, int timeoutMs = 10000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}
