#pragma once

#include "ChatView.h"
#include "ClientEdition.h"

#include <QByteArray>
#include <QStringList>

#include <deque>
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
//   {"t":"list","op":"remove","item":S}          users by name, never by
//   {"t":"list","op":"set","old":S,"item":S}     position (item 0 excluded)
//   {"t":"line",LINE}                 one log line with its facts:
//     "at":N      milliseconds since the epoch
//     "kind":K    public, private-in, private-out, join, leave, drop,
//                 rejoin, rename, full, server, program
//     "from":S    texts: the sender; user events and program lines
//                 that name someone: the name ("#")
//     "to":S      private texts: the recipient; a rename: the new name;
//                 a program line: what "$" takes
//     "text":S    texts: as received, each "|" starting a continuation
//                 line; user events: the template ("#", "$"); server and
//                 program lines: the line, "|" between its lines
//     "own":true  written by this user
//     "n":N       the line's number in this session (from 1)
//   {"t":"lines","reset":true,"add":[LINE...]}  the kept lines, replacing
//                                     whatever the page shows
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
    // The banner and formatted lines are not drawn: lines come as entries.
    void logChanged(const client::LogChange&) override {}
    bool drawsLogEntries() const override { return true; }
    void logEntry(const client::LogEntry& entry) override;
    // A line of the gateway's own (a refused text or name), as the client's.
    // A name in it goes apart, never into the text: the page fills "#" of
    // text with f1 and "$" with f2 after splitting, so a "|" in a name
    // cannot start a line.
    void addProgramLine(const QString& text, const QString& f1 = {}, const QString& f2 = {});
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
    // The newest kept lines whose JSON fits in budget bytes, replacing
    // whatever the page shows.
    void appendLogReset(QByteArray& out, qsizetype budget) const;

    // A kept line: an entry with its time.
    struct Line {
        qint64 at = 0;
        client::LogEntry entry;
        int shownLines = 1;
        // The line's number in its session: a page that keeps lines knows
        // a replayed one by it.
        qint64 number = 0;
    };
    const std::deque<Line>& lines() const { return m_lines; }
    // The lines kept for a page that attaches: as many as the desktop's
    // log holds, counted as shown (each "|" and line feed starts one).
    static constexpr int MaxKeptLines = client::ChatLog::MaxStoredLines;
    static void appendLine(QByteArray& out, const Line& line);

private:
    QByteArray& begin();

    const client::ClientEdition& m_edition;
    std::function<void()> m_changed;
    QByteArray m_ops;
    bool m_recording = false;
    qint64 m_lineNumber = 0;
    bool m_hidden = true;
    std::function<void(bool)> m_statusListener;
    std::deque<Line> m_lines;
    int m_keptLines = 0;
    // The list as the page has it, so users go out by name.
    QStringList m_list;
};

} // namespace palaverix::web
