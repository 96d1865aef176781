#pragma once

#include <QDialog>
#include <QString>

#include <array>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit frmSetup(frmMain& window);
    void buildControls();
    void layOutControls();
    void load();
    void unload(bool withCloseSteps);

    void onUserNameChanged(const QString& text);
    void onServerAddressChanged(const QString& text);
    void onAlwaysOnFrontClicked(bool checked);
    void onPopupAnyClicked(bool checked);
    void onAutostartClicked(bool checked);
    void readAutostart();
    void browseSound(int slot);

    frmMain& m_window;
    ChatClient& m_client;
    bool SetupLoading = false;
    QString OldServerAddress;
    QString OldUserName;
    bool m_unloaded = false;
};

} // namespace palaverix::client
