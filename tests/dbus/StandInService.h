#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QVariantList>

#include <vector>

// A scripted D-Bus service for tests: it owns a well-known name on a bus
// of its own connection, takes every call to any object path below "/",
// and answers as its subclass decides, at once, later or never. Calls are
// handled on the thread that made the stand-in (the test's), one pass of
// the event loop after they arrive, like any other event. Destroying it
// leaves the bus, which releases its name: the service is gone.
class StandInService : public QDBusVirtualObject {
    Q_OBJECT
public:
    StandInService(const QString& busAddress, const QString& serviceName);
    ~StandInService() override;

    bool isRegistered() const { return m_registered; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;
    QString introspect(const QString& path) const override;

    // Every call received, in order.
    std::vector<QDBusMessage> calls;
    // How many calls to this member arrived.
    int callCount(const QString& member) const;

    void reply(const QDBusMessage& call, const QVariantList& arguments = {});
    void replyError(const QDBusMessage& call, const QString& name, const QString& text);
    void emitSignal(const QString& path, const QString& interface, const QString& name,
                    const QVariantList& arguments);

protected:
    virtual void handle(const QDBusMessage& call) = 0;

private:
    QString m_connectionName;
    QDBusConnection m_bus;
    bool m_registered = false;
};
