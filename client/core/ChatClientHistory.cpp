#include "ChatClient.h"

#include "ClientTexts.h"
#include "Cp1252.h"
#include "Frame.h"
#include "LogTemplate.h"

namespace palaverix::client {

namespace {

// Sent privates whose echo has not come back, at most; older ones are
// forgotten (a server drops texts to names that are gone).
constexpr std::size_t MaxSentPrivates = 64;

HistoryKind kindOf(int code) {
    switch (code) {
    case MsgPublic:
        return HistoryKind::Public;
    case MsgPrivate:
        return HistoryKind::Private;
    case MsgServerInfo:
        return HistoryKind::ServerLine;
    case MsgConnected:
        return HistoryKind::Joined;
    case MsgDisconnected:
        return HistoryKind::Left;
    case MsgDropped:
        return HistoryKind::Dropped;
    case MsgReconnected:
        return HistoryKind::Rejoined;
    case MsgRenamed:
        return HistoryKind::Renamed;
    case MsgServerFull:
        return HistoryKind::ServerFull;
    default:
        return HistoryKind::ClientLine;
    }
}

} // namespace

void ChatClient::keepLine(HistoryKind kind, const QString& sender, const QString& recipient,
                          const QString& text, bool own) {
    if (m_entries)
        m_view.logEntry({kind, sender, recipient, text, own});
    if (m_history)
        m_history->keep({0, kind, sender, recipient, m_historyServer, text});
}

// History only: the view gets a user event with its template (showEvent).
// An event's lines as the log shows them, a line feed between them: a bar
// in a name stays a character in the history too.
void ChatClient::keepFilled(HistoryKind kind, const QString& sender, const QString& f1,
                            const QString& f2) {
    if (m_history)
        m_history->keep(
            {0, kind, sender, {}, m_historyServer, filledLogLines(int(kind), f1, f2).join(u'\n')});
}

void ChatClient::showEvent(HistoryKind kind, const QString& f1, const QString& f2,
                           int templateNumber) {
    if (m_entries)
        m_view.logEntry({kind, f1, f2, LoadText(templateNumber), false});
}

void ChatClient::keepSentPrivate(const QString& recipient, const QString& text) {
    if (!m_history && !m_entries)
        return;
    if (m_sentPrivates.size() == MaxSentPrivates)
        m_sentPrivates.pop_front();
    m_sentPrivates.emplace_back(fromWire(toWire(recipient)), fromWire(toWire(text)));
}

// The frame's log line, as logFrame() wrote it, with its sender and, for a
// private text, its recipient: this client, or for the echo of its own
// text the user it went to.
void ChatClient::keepFrame(int code, const QString& f1, const QString& f2) {
    if (!m_history && !m_entries)
        return;
    switch (code) {
    case MsgPublic:
        keepLine(HistoryKind::Public, f1, {}, f2,
                 !IsHosting && !f1.isEmpty() && f1 == fromWire(toWire(m_knownName)));
        return;
    case MsgPrivate: {
        QString recipient = IsHosting ? hostName() : m_knownName;
        const bool own = !IsHosting && f1 == fromWire(toWire(m_knownName));
        if (own) {
            for (auto it = m_sentPrivates.begin(); it != m_sentPrivates.end(); ++it) {
                if (it->second == f2) {
                    recipient = it->first;
                    m_sentPrivates.erase(m_sentPrivates.begin(), it + 1);
                    break;
                }
            }
        }
        keepLine(HistoryKind::Private, f1, recipient, f2, own);
        return;
    }
    case MsgServerInfo:
        keepLine(HistoryKind::ServerLine, {}, {}, f1 + u'|' + f2);
        return;
    default:
        break;
    }
    const HistoryKind kind = kindOf(code);
    if (kind == HistoryKind::ClientLine)
        return;
    showEvent(kind, f1, f2, logTemplateText(code));
    keepFilled(kind, code == MsgServerFull ? QString() : f1, f1, f2);
}

} // namespace palaverix::client
