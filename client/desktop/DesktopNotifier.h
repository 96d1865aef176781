#pragma once

#include "ClientEdition.h"
#include "EventNotice.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace palaverix::client {

// Desktop notifications (org.freedesktop.Notifications on the session bus).
// At most MaxShown are on screen at a time, one per sender: a newer notice
// from a sender shown replaces that sender's notification. Notices beyond
// them are counted in one more notification ("N more") that replaces
// itself; a notification the user closes frees its place. Whatever the
// network sends (names that change before every text, floods, long texts)
// the service gets at most MaxShown + 1 notifications and calls, and a body
// of one short line. Every call is asynchronous; without a bus or a
// notification service nothing is shown and nothing waits.
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    static constexpr int MaxShown = 3;
    // Longest body and sender shown, in characters; a longer one is cut
    // and ends in an ellipsis.
    static constexpr int MaxBodyLength = 200;
    static constexpr int MaxSenderLength = 64;

    // The session bus is asked for at the first notice, not before.
    explicit DesktopNotifier(const ClientEdition& edition, QObject* parent = nullptr);
    ~DesktopNotifier() override;

    // text: what the notification's body shows (empty: none); only its
    // first line is shown.
    void notify(NoticeKind kind, const QString& sender, const QString& text);

    // The body a text gets: its first line (cut at "|", CR or LF), at most
    // MaxBodyLength characters, control characters replaced, and escaped
    // where the service takes markup in bodies.
    static QString bodyText(const QString& text, bool markup);

signals:
    // The user chose a notification's default action.
    void activated();
    // The service took a notice and gave it this id.
    void shown(uint id);

private slots:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    struct Notice {
        NoticeKind kind;
        QString sender;
        QString text;
    };
    // One notification on screen (or on its way there).
    struct Shown {
        QString sender;
        uint id = 0;
        // A Notify call awaits its id; a newer notice waits for it, so that
        // it can replace the notification instead of adding one.
        bool pending = false;
        std::optional<Notice> next;
    };
    // The notification that counts what found no place.
    struct More {
        uint id = 0;
        int count = 0;
        bool pending = false;
        // The count changed while its call was on its way.
        bool stale = false;
    };

    // False while there is no connection (yet); the first call starts
    // connecting.
    bool connectBus();
    void onBusConnected(const QDBusConnection& bus);
    void queryCapabilities();
    void dropWaiting();
    void show(const Notice& notice);
    void send(Shown& place, const Notice& notice);
    void sendMore();
    void sendNotify(uint replaces, const QString& summary, const QString& body,
                    const QString& category, std::function<void(uint id)> done);
    QString summary(const Notice& notice) const;
    std::vector<Shown>::iterator placeOf(const QString& sender);

    const ClientEdition& m_edition;
    std::optional<QDBusConnection> m_bus;
    bool m_connecting = false;
    bool m_capabilitiesQueried = false;
    bool m_capabilitiesKnown = false;
    bool m_bodyMarkup = false;
    // Notices that came before the service's capabilities did: the newest
    // of the first MaxShown senders, and how many from others.
    std::vector<Notice> m_waiting;
    int m_waitingMore = 0;
    std::vector<Shown> m_shown;
    More m_more;
};

} // namespace palaverix::client
