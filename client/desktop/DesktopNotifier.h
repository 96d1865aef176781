#pragma once

#include "ClientEdition.h"
#include "EventNotice.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace palaverix::client {

// Desktop notifications (org.freedesktop.Notifications on the session bus).
// One notification per sender: a newer one from the same sender replaces the
// one shown. Every call is asynchronous; without a bus or a notification
// service nothing is shown and nothing waits.
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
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
    struct SenderState {
        uint id = 0;
        // A Notify call awaits its id; a newer notice waits for it, so that
        // it can replace the notification instead of adding one.
        bool pending = false;
        std::optional<Notice> next;
    };

    // False while there is no connection (yet); the first call starts
    // connecting.
    bool connectBus();
    void onBusConnected(const QDBusConnection& bus);
    void queryCapabilities();
    void send(const Notice& notice);
    QString summary(const Notice& notice) const;

    const ClientEdition& m_edition;
    std::optional<QDBusConnection> m_bus;
    bool m_connecting = false;
    bool m_capabilitiesQueried = false;
    bool m_capabilitiesKnown = false;
    bool m_bodyMarkup = false;
    // Notices that came before the service's capabilities did.
    std::vector<Notice> m_waiting;
    QHash<QString, SenderState> m_senders;
};

} // namespace palaverix::client
