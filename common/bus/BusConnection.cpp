#include "BusConnection.h"

#include <QDBusPendingCallWatcher>
#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>

#include <atomic>
#include <memory>

namespace palaverix {

namespace {

std::atomic<int> g_connectsUnderWay{0};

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
    auto promise = std::make_shared<QPromise<void>>();
    watcher->setFuture(promise->future());
    promise->start();
    ++g_connectsUnderWay;
    QThreadPool::globalInstance()->start([promise, type] {
        bus(type);
        --g_connectsUnderWay;
        promise->finish();
    });
}

bool busConnectUnderWay() {
    return g_connectsUnderWay > 0;
}

void callBusAsync(const QDBusConnection& bus, const QDBusMessage& call, QObject* context,
                  std::function<void(const QDBusMessage& reply)> done, int timeoutMs) {
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, timeoutMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [watcher, done = std::move(done)] {
                         watcher->deleteLater();
                         done(watcher->reply());
                     });
}

} // namespace palaverix
