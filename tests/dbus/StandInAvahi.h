#pragma once

#include "StandInService.h"

#include <QStringList>

#include <map>
#include <set>
#include <vector>

// Plays the Avahi daemon's D-Bus interface as the programs use it: entry
// groups for announcing (EntryGroupNew, AddService, Commit, Reset, Free,
// StateChanged, GetAlternativeServiceName) and browsers for finding
// (ServiceBrowserPrepare, Start, Free, ItemNew, ItemRemove, ResolveService).
// Like the daemon it refuses a service name that does not fit one DNS label
// (63 bytes of UTF-8); unlike it, its alternative names are not fitted into
// one, so that an announcer must keep them within the label itself.
class StandInAvahi : public StandInService {
    Q_OBJECT
public:
    explicit StandInAvahi(const QString& busAddress);

    // ---- announcing
    // The next this many AddService calls are refused as a collision; the
    // next this many commits end in the Collision state.
    int collisionsAtAdd = 0;
    int collisionsAfterCommit = 0;
    // Every AddService call that was taken, in order.
    std::vector<QDBusMessage> addedServices;
    QStringList addedNames() const;
    // Names AddService refused as invalid.
    QStringList refusedNames;
    int freedGroups = 0;

    // ---- browsing
    struct Service {
        QString name;
        QString host;
        QString address;
        quint16 port = 316;
    };
    // Seen by every started browser (and those started later) until withdrawn.
    void publish(const Service& service);
    void withdraw(const QString& name);
    // ResolveService calls are held, unanswered, until answerHeldNewestFirst().
    bool holdResolutions = false;
    // Answers the held calls, the latest first, and holds no more.
    void answerHeldNewestFirst();
    int startedBrowsers() const { return int(m_started.size()); }

protected:
    void handle(const QDBusMessage& call) override;

private:
    void itemSignal(const QString& browser, const QString& signal, const QString& name);
    void resolve(const QDBusMessage& call);

    int m_objects = 0;
    std::vector<Service> m_services;
    std::set<QString> m_started;
    std::vector<QDBusMessage> m_heldResolutions;
};
