#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QDBusServiceWatcher;

namespace palaverix::server {

// Announces the server on the local network as a DNS-SD service
// (_palaverix._tcp) through the system's Avahi daemon, over its D-Bus API.
// The bus is connected to off the event loop's thread and every call is
// asynchronous, so a missing, slow or hung bus or daemon never holds the
// server. A name taken by another machine is replaced by the daemon's
// alternative; a daemon that restarts gets the announcement again.
class ServiceAnnouncer : public QObject {
    Q_OBJECT
public:
    // A service name is one DNS label: at most this many bytes of UTF-8.
    static constexpr int MaxNameBytes = 63;

    // name is cut to fit one label (fitToLabel).
    ServiceAnnouncer(QString name, quint16 port, QByteArray version, QObject* parent = nullptr);
    ~ServiceAnnouncer() override;

    // Announces through the daemon on bus (tests hand in a bus of their own).
    void start(const QDBusConnection& bus);
    // Connects to the system bus without waiting for it, then starts.
    void startOnSystemBus();
    const QString& name() const { return m_name; }

    // name as it fits one label: cut between characters, keeping a number
    // " #N" at its end (the daemon's alternative names) whole.
    static QString fitToLabel(const QString& name);

signals:
    // The daemon publishes the service under name.
    void announced(const QString& name);
    // Not announced (no bus, no daemon, a refusal); said once until an
    // announcement succeeds again.
    void notAnnounced(const QString& reason);

private slots:
    void onGroupStateChanged(int state, const QString& error);

private:
    void announce();
    void addService();
    void rename();
    void fail(const QString& reason);
    void forgetGroup();
    // Calls method of the Avahi object at path; then runs with the reply
    // when it succeeds, fail() otherwise. Replies of an earlier round are
    // dropped.
    void call(const QString& path, const QString& interface, const QString& method,
              const QList<QVariant>& args, std::function<void(const QDBusMessage&)> then);

    std::optional<QDBusConnection> m_bus;
    QString m_name;
    quint16 m_port;
    QByteArray m_version;
    QString m_group;
    QDBusServiceWatcher* m_watcher = nullptr;
    // Bumped for each new round (start, daemon restart) so stale replies
    // are ignored.
    int m_round = 0;
    bool m_failureSaid = false;
};

// The server's announcement on the system bus under "Palaverix HOST",
// reporting through say: once when it is published (and under which name),
// once when it is not.
std::unique_ptr<ServiceAnnouncer> announceOnSystemBus(quint16 port,
                                                      std::function<void(const QString&)> say);

} // namespace palaverix::server
