#pragma once

#include "ServerSource.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace palaverix {
class vxIPBoxA;
}

namespace palaverix::client {

class ChatClient;
class frmMain;

// The settings dialog: user name, server address, the three switches and,
// where the edition plays sounds, the three sound files. Every change takes
// effect in memory at once; the close renames or reconnects and, where the
// edition saves then, writes the settings file. A program has at most one;
// it is never modal and unloads when closed.
//
// Where the edition's dialog hides the main window, the window is hidden and
// disabled while the dialog is open, and the server address is a plain text
// box (eText(1)) instead of the address box.
class frmSetup : public QDialog {
    Q_OBJECT
public:
    enum ButtonIndex { BrowseFirst = 0, AboutButton = 3, CloseButton = 4 };

    // Makes the settings dialog of window visible, loading it unless it is
    // loaded already.
    static frmSetup* showSetup(frmMain& window);
    // True from the dialog's load to the end of its unload.
    static bool SetupOpen();
    static frmSetup* loadedSetup();
    // The main window's unload closes the dialog with its close steps; where
    // the dialog hides the main window, it just goes (the program ends at
    // once and the close would show the window again).
    static void unloadSetup();

    // Where the dialog learns of the servers on the network while it is
    // open; by default the system's Avahi daemon. An empty function restores
    // the default.
    using ServerSourceFactory = std::function<std::unique_ptr<ServerSource>()>;
    static void setServerSourceFactory(ServerSourceFactory factory);

    ~frmSetup() override;

    // Every way out (close button, Enter, Escape, close box) ends here.
    void done(int result) override;

    // Controls by the numbers of the design. eText(1..3) are the sound files,
    // or eText(1) the plain server address box; controls an edition lacks
    // are null.
    std::array<QLabel*, 5> eLabel{};
    std::array<QLineEdit*, 4> eText{};
    std::array<QCheckBox*, 3> eCheck{};
    std::array<QPushButton*, 5> eButton{};
    QGroupBox* eFrame = nullptr;
    vxIPBoxA* vxIPBoxA1 = nullptr;

    // Our own controls: the servers found on the network beside the address,
    // and the two desktop notification switches.
    QLabel* serverListLabel = nullptr;
    // Under the name: why the server would not take the name typed (empty
    // and hidden when it would). Such a name keeps the dialog open.
    QLabel* nameProblem = nullptr;
    QListWidget* serverList = nullptr;
    QCheckBox* notifyCheck = nullptr;
    QCheckBox* notifyHideTextCheck = nullptr;
    // The chat history: the switch, its bounds (taken at the close) and the
    // button that clears it after asking.
    QCheckBox* historyCheck = nullptr;
    QLabel* historyDaysLabel = nullptr;
    QSpinBox* historyDays = nullptr;
    QLabel* historyLinesLabel = nullptr;
    QSpinBox* historyLines = nullptr;
    QPushButton* historyClearButton = nullptr;

    // Fills the address box with the address of serverList's row, as typing
    // it would.
    void chooseServer(int row);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit frmSetup(frmMain& window);
    void buildControls();
    void layOutControls();
    void load();
    void unload(bool withCloseSteps);

    void onUserNameChanged(const QString& text);
    // The name rule's verdict on what the name box holds, in words; empty
    // when the name can be used. A host takes any name.
    QString nameProblemText() const;
    void showNameProblem();
    // A name the server would refuse: the dialog does not close with it.
    // An empty one closes and keeps the former name.
    bool nameBlocksClose() const;
    void onServerAddressChanged(const QString& text);
    void onAlwaysOnFrontClicked(bool checked);
    void onPopupAnyClicked(bool checked);
    void onAutostartClicked(bool checked);
    void readAutostart();
    void browseSound(int slot);
    void buildHistoryControls();
    void clearHistory();
    void startServerSource();
    void onServerFound(const FoundServer& server);
    void onServerLost(const QString& key);
    void fillAddress(const QString& address);
    void prefillAddress();

    frmMain& m_window;
    ChatClient& m_client;
    bool SetupLoading = false;
    QString OldServerAddress;
    QString OldUserName;
    bool m_unloaded = false;
    // The main window's unload closes the dialog whatever the name holds.
    bool m_forcedClose = false;

    // One row of serverList: one server, however many announcements (one
    // per network interface) name it.
    struct ServerRow {
        QString address;
        QStringList keys;
    };
    std::unique_ptr<ServerSource> m_servers;
    std::vector<ServerRow> m_serverRows;
    // At the first start (no settings yet) the one server found is put into
    // the address box, for as long as the user has not put another there.
    bool m_prefill = false;
    QString m_prefilled;
};

} // namespace palaverix::client
