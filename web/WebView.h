#pragma once

#include "ChatView.h"
#include "ClientEdition.h"

#include <QByteArray>
#include <QStringList>

#include <functional>

namespace palaverix::web {

// The window of a browser session: what the client logic shows becomes JSON
// operations for the page, collected until the session sends them. The
// desktop's tray, sounds, z-order and dialogs have no counterpart in a page
// and do nothing here; everything the user reads goes through the same
// calls as in the desktop window.
//
// Operations (objects in one JSON array per message; "t" names the kind):
//   {"t":"caption","text":S}          window caption
//   {"t":"status","connected":B}      connected to the chat server or not
//   {"t":"list","op":"clear"}         user list: item 0 is everybody
//   {"t":"list","op":"add","item":S}
//   {"t":"list","op":"remove","index":N}
//   {"t":"list","op":"set","index":N,"item":S}
//   {"t":"log","drop":N,"add":[S...]} chat log: drop N lines at the top,
//                                     then add these at the bottom
//   {"t":"limit","chars":N}           entry takes at most N characters
//   {"t":"notice","kind":K,"title":S,"body":S}
//                                     a text or join while the page is
//                                     hidden; K is public, private, join
class WebView : public client::ChatView {
public:
    // changed runs when the first operation since the last take() is
    // recorded, so the session can schedule one send.
    WebView(const client::ClientEdition& edition, std::function<void()> changed);

    // While nobody is attached operations are not kept (the page gets the
    // whole state when it attaches), only the line count goes on.
    void setRecording(bool recording);
    QByteArray take();
    bool hasOperations() const { return !m_ops.isEmpty(); }
    void setHidden(bool hidden) { m_hidden = hidden; }
    // Told when the connection to the chat server comes or goes.
    void setStatusListener(std::function<void(bool connected)> listener) {
        m_statusListener = std::move(listener);
    }

    void setCaption(const QString& caption) override;
    void setWindowIconNumber(int) override {}
    void TrayUpdate(const QString&, int) override {}
    void trayRecreate() override {}
    void setStatusPictureVisible(bool visible) override;
    void userListClear() override;
    void userListAdd(const QString& item) override;
    void userListRemove(int index) override;
    void userListSet(int index, const QString& item) override;
    void logChanged(const client::LogChange& change) override;
    bool isWindowHidden() const override { return m_hidden; }
    bool isWindowEnabled() const override { return true; }
    // A page cannot be raised or shown by its server; the unread count in
    // its title and the notification take that role.
    void showWindow() override {}
    void bringToFront() override {}
    void setStaysOnTop(bool) override {}
    void showAtStart(bool) override {}
    void setEntryLimit(int characters) override;
    void playSound(int, const QString&) override {}
    void showSettingsDialog() override {}
    void notifyEvent(client::NoticeKind kind, const QString& sender, const QString& text) override;

    // The operations that draw a whole state, for a page that attaches.
    static void appendStatus(QByteArray& out, bool connected);
    static void appendCaption(QByteArray& out, const QString& caption);
    static void appendLimit(QByteArray& out, int characters);
    static void appendListReset(QByteArray& out, const QStringList& items);
    // The newest of these lines whose JSON fits in budget bytes, replacing
    // whatever the page shows.
    static void appendLogReset(QByteArray& out, const QStringList& lines, qsizetype budget);

private:
    QByteArray& begin();

    const client::ClientEdition& m_edition;
    std::function<void()> m_changed;
    QByteArray m_ops;
    bool m_recording = false;
    bool m_hidden = true;
    std::function<void(bool)> m_statusListener;
};

} // namespace palaverix::web
