#include "BusConnection.h"

#include <QCoreApplication>
#include <QPointer>

#include <thread>

namespace palaverix::client {

namespace {

// Qt keeps one connection per bus for the program; the first call connects.
QDBusConnection bus(QDBusConnection::BusType type) {
    return type == QDBusConnection::SessionBus ? QDBusConnection::sessionBus()
                                               : QDBusConnection::systemBus();
}

} // namespace

// A detached thread owns nothing that outlives it; the answer goes through
// the application object, which outlives every context, and is dropped there
// when the context went meanwhile.
void connectBusInBackground(QDBusConnection::BusType type, QObject* context,
                            std::function<void(const QDBusConnection&)> done) {
    std::thread([type, context = QPointer<QObject>(context), done = std::move(done)]() mutable {
        bus(type);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [type, context = std::move(context), done = std::move(done)] {
                if (context)
                    done(bus(type));
            },
            Qt::QueuedConnection);
    }).detach();
}

} // namespace palaverix::client
