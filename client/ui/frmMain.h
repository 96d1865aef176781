#pragma once

#include "ChatClient.h"
#include "ChatView.h"
#include "ClientEdition.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace palaverix::client {

// The client's main window: user list, chat log, message entry, settings
// button and the "not connected" picture. It owns the client logic and
// shows for it everything ChatView asks; tray, settings dialog and sounds
// attach to its signals.
class frmMain : public QWidget, public ChatView {
    Q_OBJECT
public:
    // Interior size at first showing; the controls' design places fit it.
    static constexpr int DesignWidth = 473;
    static constexpr int DesignHeight = 283;

    explicit frmMain(const ClientEdition& edition, QWidget* parent = nullptr);
    ~frmMain() override;

    ChatClient& client() { return m_client; }

    // With a tray to come back from, minimizing hides the window; without
    // one it stays minimized.
    void setTrayPresent(bool present) { m_trayPresent = present; }
    bool trayPresent() const { return m_trayPresent; }
    // What the tray shows, kept for the tray that attaches later.
    const QString& trayTip() const { return m_trayTip; }
    int trayIconNumber() const { return m_trayIcon; }
    // The unload, the one way out: the tray's Quit, the close box, the
    // termination signals and the end of the desktop session all come here.
    // Stops the logic (which saves its settings and closes the connection in
    // order) and raises unloaded(); once only.
    void unload();
    bool isUnloaded() const { return m_unloaded; }
    // The index of the selected list item, -1 for none.
    int selectedUserIndex() const;

    // ChatView
    void setCaption(const QString& caption) override;
    void setWindowIconNumber(int iconNumber) override;
    void TrayUpdate(const QString& tip, int iconNumber) override;
    void trayRecreate() override;
    void setStatusPictureVisible(bool visible) override;
    void userListClear() override;
    void userListAdd(const QString& item) override;
    void userListRemove(int index) override;
    void userListSet(int index, const QString& item) override;
    void logChanged(const LogChange& change) override;
    void setEntryLimit(int characters) override;
    bool isWindowHidden() const override;
    bool isWindowEnabled() const override { return isEnabled(); }
    void showWindow() override;
    void bringToFront() override;
    void setStaysOnTop(bool onTop) override;
    void showAtStart(bool hidden) override;
    void playSound(int slot, const QString& path) override;
    void showSettingsDialog() override;
    void notifyEvent(NoticeKind kind, const QString& sender, const QString& text) override;

    QListWidget* eUserList;
    QPlainTextEdit* eTextList;
    QLineEdit* eMessage;
    QPushButton* eButton;
    QLabel* ePic;
    // Our own control: the characters left before the entry's limit, shown
    // over the entry's right end only near or past it.
    QLabel* entryCounter;
    // Our own: opens the history window; sits on top of the log's scroll bar.
    QToolButton* historyButton;

signals:
    // eButton, or settings that could not be read at start.
    void settingsDialogRequested();
    void trayUpdated(const QString& tip, int iconNumber);
    void trayRecreateRequested();
    void soundRequested(int slot, const QString& path);
    void eventNoticed(palaverix::client::NoticeKind kind, const QString& sender,
                      const QString& text);
    // The history window is asked for (Ctrl+F, historyButton, tray menu).
    void historyWindowRequested();
    // The settings dialog changed the history switch or its bounds, or asks
    // to clear the history.
    void historySettingsChanged();
    void historyClearRequested();
    // The unload begins: nothing of it has run yet.
    void unloading();
    // The unload (close box or quit) has stopped the logic; the tray, the
    // settings dialog and the about box go next, then the program ends.
    void unloaded();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layOutControls();
    bool onMessageKey(int key);
    void updateEntryCounter();

    ChatClient m_client;
    bool m_trayPresent = false;
    bool m_unloaded = false;
    QString m_trayTip;
    int m_trayIcon = 0;
    int m_entryLimit = 0;
};

} // namespace palaverix::client
