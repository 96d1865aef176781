/*
 * Stands in for the chat window by storing every ChatView call in public fields that the tests
 * read directly: caption, icons, tray state, user list, log lines, window state, played sounds,
 * dialogs and desktop notices. Call counters let tests tell how often the client did something,
 * not just its last effect.
 */
#pragma once

#include "ChatView.h"

#include <QStringList>

#include <utility>
#include <vector>

// Records what the client logic shows, as a window would keep it.
class FakeView : public palaverix::client::ChatView {
public:
    void setCaption(const QString& text) override { caption = text; }
    void setWindowIconNumber(int number) override { icon = number; }
    void TrayUpdate(const QString& tip, int iconNumber) override {
        trayTip = tip;
        trayIcon = iconNumber;
        ++trayUpdates;
    }
    void trayRecreate() override { ++trayRecreates; }
    void setStatusPictureVisible(bool visible) override { statusPictureVisible = visible; }
    void userListClear() override { listItems.clear(); }
    void userListAdd(const QString& item) override { listItems.append(item); }
    void userListRemove(int index) override { listItems.removeAt(index); }
    void userListSet(int index, const QString& item) override { listItems[index] = item; }
    void logChanged(const palaverix::client::LogChange& change) override {
        // Drops the oldest lines first, then appends, so logLines hold what the window would show
        // after each change.
        logLines.remove(0, change.dropped);
        logLines.append(change.added);
        ++logRefreshes;
    }
    bool isWindowHidden() const override { return hidden; }
    bool isWindowEnabled() const override {
        // Counted even in a const method, hence the mutable counter; the English timer test waits
        // on it.
        ++enabledQueries;
        return enabled;
    }
    void showWindow() override {
        hidden = false;
        ++shows;
    }
    void bringToFront() override { ++raises; }
    void setStaysOnTop(bool onTop) override { staysOnTop = onTop; }
    void showAtStart(bool startHidden) override {
        // Hidden only when the client asks to start hidden.
        hidden = startHidden;
        ++starts;
    }
    void playSound(int slot, const QString& path) override { sounds.emplace_back(slot, path); }
    void showSettingsDialog() override { ++settingsDialogs; }
    void setEntryLimit(int characters) override { entryLimit = characters; }
    void notifyEvent(palaverix::client::NoticeKind kind, const QString& sender,
                     const QString& text) override {
        notices.push_back({kind, sender, text});
    }

    bool logContains(const QString& line) const { return logLines.contains(line); }

    QString caption;
    int icon = 0;
    QString trayTip;
    int trayIcon = 0;
    int trayUpdates = 0;
    int trayRecreates = 0;
    // Starts true so a test can see the client hide the picture.
    bool statusPictureVisible = true;
    QStringList listItems;
    QStringList logLines;
    int logRefreshes = 0;
    bool hidden = false;
    bool enabled = true;
    mutable int enabledQueries = 0;
    int shows = 0;
    int raises = 0;
    bool staysOnTop = false;
    int starts = 0;
    std::vector<std::pair<int, QString>> sounds;
    int settingsDialogs = 0;
    // Minus one marks a limit the client never set.
    int entryLimit = -1;
    struct Notice {
        palaverix::client::NoticeKind kind;
        QString sender;
        QString text;
        // Defaulted equality lets tests compare a whole notice with EXPECT_EQ.
        friend bool operator==(const Notice&, const Notice&) = default;
    };
    std::vector<Notice> notices;
};
