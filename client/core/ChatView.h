#pragma once

#include "ChatLog.h"
#include "EventNotice.h"
#include "HistorySink.h"

#include <QString>

namespace palaverix::client {

// One line of the log with what it is about, for a view that draws lines
// from their facts instead of showing formatted ones.
struct LogEntry {
    HistoryKind kind = HistoryKind::ClientLine;
    // Texts: the sender. User events: the name the template's "#" takes.
    QString sender;
    // Private texts: to whom. User events: what "$" takes (a new name).
    QString recipient;
    // Texts: as received, a "|" in it breaking the line. User events: the
    // log template. The client's own lines and the server's: the line, "|"
    // between its lines.
    QString text;
    // Written by this user (a public text's echo, a private text sent).
    bool own = false;
};

// Everything the client logic asks of its window. The calls only show or
// play something; the logic uses no result except whether the window is
// hidden. Icons and pictures are passed by number (ClientPictures.h).
class ChatView {
public:
    virtual ~ChatView() = default;

    virtual void setCaption(const QString& caption) = 0;
    virtual void setWindowIconNumber(int iconNumber) = 0;
    // The tray shows the tip (at most 64 characters) and the window icon.
    virtual void TrayUpdate(const QString& tip, int iconNumber) = 0;
    // The periodic delete and add of the tray icon.
    virtual void trayRecreate() = 0;
    // The "not connected" picture ePic.
    virtual void setStatusPictureVisible(bool visible) = 0;

    // eUserList: item 0 is the word for everybody, items 1.. are names.
    virtual void userListClear() = 0;
    virtual void userListAdd(const QString& item) = 0;
    virtual void userListRemove(int index) = 0;
    virtual void userListSet(int index, const QString& item) = 0;

    // eTextList shows the chat log: drop change.dropped lines at the top, add
    // change.added at the bottom, then put the caret after the last line.
    virtual void logChanged(const LogChange& change) = 0;
    // A view that draws lines from their facts answers true: the client then
    // hands it every line through logEntry() and keeps no formatted log for
    // it (logChanged() gets the banner only). The desktop keeps its lines.
    virtual bool drawsLogEntries() const { return false; }
    virtual void logEntry(const LogEntry& entry) { (void)entry; }

    // Hidden: not visible to the user (hidden to the tray, or minimized
    // where no tray exists).
    virtual bool isWindowHidden() const = 0;
    // False while the window takes no input (an edition's settings dialog
    // disables it while open).
    virtual bool isWindowEnabled() const = 0;
    virtual void showWindow() = 0;
    // To the front; on top to stay only while setStaysOnTop(true) holds.
    virtual void bringToFront() = 0;
    virtual void setStaysOnTop(bool onTop) = 0;
    // The first showing at the end of start-up; hidden for /AUTORUN.
    virtual void showAtStart(bool hidden) = 0;

    // A text longer than this many characters is refused on Enter (and
    // stays in the entry); the entry shows the limit.
    virtual void setEntryLimit(int characters) { (void)characters; }

    // Plays the sound file of a slot (never an empty path), without waiting.
    virtual void playSound(int slot, const QString& path) = 0;
    virtual void showSettingsDialog() = 0;
    // A desktop notification of an event that reached the hidden window;
    // text is empty where it is not to be shown.
    virtual void notifyEvent(NoticeKind kind, const QString& sender, const QString& text) = 0;
};

} // namespace palaverix::client
