#pragma once

#include "ServerSource.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>

#include <functional>
#include <optional>

namespace palaverix::client {

// Browses for _palaverix._tcp through the system's Avahi daemon (its D-Bus
// API on the system bus) and resolves each service to an IPv4 host address
// and port; an announcement of any other address is dropped. The bus is
// connected to off the GUI thread and every call is asynchronous; without a
// bus or a daemon nothing is ever found.
class AvahiServerBrowser : public ServerSource {
    Q_OBJECT
public:
    explicit AvahiServerBrowser(QObject* parent = nullptr);
    ~AvahiServerBrowser() override;

    void start() override;

private slots:
    void onItemNew(int interface, int protocol, const QString& name, const QString& type,
                   const QString& domain, uint flags);
    void onItemRemove(int interface, int protocol, const QString& name, const QString& type,
                      const QString& domain, uint flags);

private:
    void browse(const QDBusConnection& bus);
    void subscribe(bool on);
    // Calls method of the daemon's object at path; then runs with a
    // successful reply only.
    void call(const QString& path, const QString& interface, const QString& method,
              const QList<QVariant>& args, std::function<void(const QDBusMessage&)> then);

    std::optional<QDBusConnection> m_bus;
    bool m_started = false;
    QString m_browser;
    // Keys of the services seen and not removed, and whether each was
    // found (resolved to a host address). A resolution that comes back
    // after its service went is dropped, and so is one of an earlier
    // sighting when the service went and came back: only the latest lookup
    // counts.
    struct Seen {
        quint64 lookup = 0;
        bool found = false;
    };
    QHash<QString, Seen> m_present;
    quint64 m_lookups = 0;
};

} // namespace palaverix::client
