#include "ChatClient.h"

#include "Cp1252.h"
#include "Frame.h"

// The desktop notification for an arriving frame, kept apart from the
// receive dispatch it hooks into.
namespace palaverix::client {

// Texts and joins that reach a hidden window are told of on the desktop as
// well, each one (not only the first, as the window icon does), so that a
// desktop without a notification area shows them too. The user's own public
// texts come back from the server, under the name it registered, and are
// not news.
void ChatClient::noticeFrame(int code, const QString& f1, const QString& f2) {
    if (!m_settings.Notify || !m_view.isWindowHidden())
        return;
    NoticeKind kind;
    switch (code) {
    case MsgPublic:
        if (f1 == m_knownName || f1 == fromWire(toWire(m_settings.UserName)))
            return;
        kind = NoticeKind::PublicText;
        break;
    case MsgPrivate:
        kind = NoticeKind::PrivateText;
        break;
    case MsgConnected:
        kind = NoticeKind::Join;
        break;
    default:
        return;
    }
    const QString text =
        kind == NoticeKind::Join || m_settings.NotifyHideText ? QString() : firstLine(f2);
    m_view.notifyEvent(kind, f1, text);
}

} // namespace palaverix::client
