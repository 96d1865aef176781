#include "BusConnection.h"

#include <QFutureWatcher>
#include <QtConcurrentRun>

namespace palaverix::client {

namespace {

// Qt keeps one connection per bus for the program; the first call connects.
QDBusConnection bus(QDBusConnection::BusType type) {
    return type == QDBusConnection::SessionBus ? QDBusConnection::sessionBus()
                                               : QDBusConnection::systemBus();
}

} // namespace

// The connecting runs in Qt's global thread pool, which the application
// waits for as it ends, so it never races with the program's exit; the
// watcher goes with the context, and with it the answer.
void connectBusInBackground(QDBusConnection::BusType type, QObject* context,
                            std::function<void(const QDBusConnection&)> done) {
    auto* watcher = new QFutureWatcher<void>(context);
    QObject::connect(watcher, &QFutureWatcher<void>::finished, context,
                     [watcher, type, done = std::move(done)] {
                         watcher->deleteLater();
                         done(bus(type));
                     });
    watcher->setFuture(QtConcurrent::run([type] { bus(type); }));
}

} // namespace palaverix::client
