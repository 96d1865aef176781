/*
 * Answers the Avahi calls that StandInService passes to handle, and keeps public counters and
 * lists for the test to read. EntryGroupNew and ServiceBrowserPrepare hand out object paths, and
 * later calls to those paths (Commit, Free, Start) carry the path back. Services the test
 * publishes are signalled as ItemNew to every started browser and answered through ResolveService.
 * While holdResolutions is set, ResolveService calls wait in a queue until answerHeldNewestFirst.
 */
#include "StandInAvahi.h"

#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QRegularExpression>

#include <algorithm>
#include <utility>

namespace {

const QString kGroup = QStringLiteral("org.freedesktop.Avahi.EntryGroup");
const QString kBrowser = QStringLiteral("org.freedesktop.Avahi.ServiceBrowser");
constexpr int kInterface = 2;
constexpr int kIPv4 = 0;
enum { Registering = 1, Established = 2, Collision = 3 };

} // namespace

StandInAvahi::StandInAvahi(const QString& busAddress)
    : StandInService(busAddress, QStringLiteral("org.freedesktop.Avahi")) {
    // The resolve reply carries a QList<QByteArray> text record, which QtDBus can only marshal
    // once the type is registered.
    qDBusRegisterMetaType<QList<QByteArray>>();
}

QStringList StandInAvahi::addedNames() const {
    QStringList names;
    for (const QDBusMessage& m : addedServices)
        names << m.arguments().value(3).toString();
    return names;
}

void StandInAvahi::publish(const Service& service) {
    // Duplicates are kept. withdraw removes every entry with the name, and resolve answers with
    // the first match.
    m_services.push_back(service);
    for (const QString& browser : m_started)
        itemSignal(browser, QStringLiteral("ItemNew"), service.name);
}

void StandInAvahi::withdraw(const QString& name) {
    std::erase_if(m_services, [&](const Service& s) { return s.name == name; });
    // ItemRemove goes to every started browser, even when no service had that name.
    for (const QString& browser : m_started)
        itemSignal(browser, QStringLiteral("ItemRemove"), name);
}

void StandInAvahi::itemSignal(const QString& browser, const QString& signal, const QString& name) {
    emitSignal(
        browser, kBrowser, signal,
        {kInterface, kIPv4, name, QStringLiteral("_palaverix._tcp"), QStringLiteral("local"), 0u});
}

void StandInAvahi::handle(const QDBusMessage& call) {
    const QString& member = call.member();
    const QString& path = call.path();
    const QVariantList args = call.arguments();
    if (member == QStringLiteral("EntryGroupNew")) {
        // One counter numbers groups and browsers, starting at 1. EntryGroupNew followed by
        // ServiceBrowserPrepare gives EntryGroup1 and then ServiceBrowser2.
        reply(call, {QVariant::fromValue(QDBusObjectPath(
                        QStringLiteral("/Client1/EntryGroup%1").arg(++m_objects)))});
    } else if (member == QStringLiteral("AddService")) {
        const QString name = args.value(3).toString();
        // The limit counts UTF-8 bytes, not characters. Thirty-two two-byte characters make 64
        // bytes and are refused.
        if (name.isEmpty() || name.toUtf8().size() > 63) {
            refusedNames << name;
            replyError(call, QStringLiteral("org.freedesktop.Avahi.InvalidServiceNameError"),
                       QStringLiteral("Invalid service name"));
        } else if (collisionsAtAdd > 0) {
            --collisionsAtAdd;
            replyError(call, QStringLiteral("org.freedesktop.Avahi.CollisionError"),
                       QStringLiteral("Local name collision"));
        } else {
            addedServices.push_back(call);
            reply(call);
        }
    } else if (member == QStringLiteral("Commit")) {
        // The reply goes out before the signals, and Registering is always sent before Collision
        // or Established, all on one connection.
        reply(call);
        emitSignal(path, kGroup, QStringLiteral("StateChanged"), {int(Registering), QString()});
        if (collisionsAfterCommit > 0) {
            --collisionsAfterCommit;
            emitSignal(path, kGroup, QStringLiteral("StateChanged"), {int(Collision), QString()});
        } else {
            emitSignal(path, kGroup, QStringLiteral("StateChanged"), {int(Established), QString()});
        }
    } else if (member == QStringLiteral("Reset")) {
        reply(call);
    } else if (member == QStringLiteral("Free")) {
        // Only Free on the group interface counts toward freedGroups. Every Free drops its path
        // from m_started, and a path that is not there is left as is.
        if (call.interface() == kGroup)
            ++freedGroups;
        m_started.erase(path);
        reply(call);
    } else if (member == QStringLiteral("GetAlternativeServiceName")) {
        const QString name = args.value(0).toString();
        // "Chat" becomes "Chat #2", and "Chat #2" becomes "Chat #3". "Chat #x" does not match, so
        // it becomes "Chat #x #2". No length limit is applied.
        static const QRegularExpression numbered(QStringLiteral("^(.*) #([0-9]+)$"));
        const QRegularExpressionMatch m = numbered.match(name);
        reply(call, {m.hasMatch() ? m.captured(1) + QStringLiteral(" #") +
                                        QString::number(m.captured(2).toInt() + 1)
                                  : name + QStringLiteral(" #2")});
    } else if (member == QStringLiteral("ServiceBrowserPrepare")) {
        reply(call, {QVariant::fromValue(QDBusObjectPath(
                        QStringLiteral("/Client1/ServiceBrowser%1").arg(++m_objects)))});
    } else if (member == QStringLiteral("Start")) {
        reply(call);
        // Services already published are announced to the new browser right after the Start reply.
        m_started.insert(path);
        for (const Service& s : m_services)
            itemSignal(path, QStringLiteral("ItemNew"), s.name);
    } else if (member == QStringLiteral("ResolveService")) {
        resolve(call);
    } else {
        replyError(call, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member);
    }
}

void StandInAvahi::answerHeldNewestFirst() {
    // Cleared before the replay, so that resolve answers the calls instead of queuing them again.
    holdResolutions = false;
    const std::vector<QDBusMessage> held = std::exchange(m_heldResolutions, {});
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        resolve(*it);
}

void StandInAvahi::resolve(const QDBusMessage& call) {
    if (holdResolutions) {
        m_heldResolutions.push_back(call);
        return;
    }
    const QVariantList args = call.arguments();
    // Argument 2 of ResolveService is the name. A name never published, or already withdrawn, gets
    // TimeoutError.
    const QString name = args.value(2).toString();
    const auto it = std::find_if(m_services.begin(), m_services.end(),
                                 [&](const Service& s) { return s.name == name; });
    if (it == m_services.end()) {
        replyError(call, QStringLiteral("org.freedesktop.Avahi.TimeoutError"),
                   QStringLiteral("Timeout reached"));
        return;
    }
    // Interface, protocol, type and domain are echoed from the call. The port goes out as ushort
    // so it is sent as an unsigned 16-bit value.
    reply(call, {args.value(0), args.value(1), it->name, args.value(3), args.value(4), it->host,
                 kIPv4, it->address, QVariant::fromValue(ushort(it->port)),
                 QVariant::fromValue(QList<QByteArray>{QByteArrayLiteral("version=1.0.4")}), 0u});
}
