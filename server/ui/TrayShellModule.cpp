// Entry points of the tray shell module.
#include "TrayShell.h"
#include "frmMain.h"

#include <QApplication>
#include <QSystemTrayIcon>

namespace {

using palaverix::server::ChatServer;
using palaverix::server::TrayShell;

class Shell : public TrayShell {
public:
    // The connection is queued, so onQuit runs from the event loop after unload has returned. With
    // m_form as the context object, a call still pending when the form is destroyed is dropped.
    Shell(ChatServer& server, std::function<void()> onQuit) : m_form(server) {
        QObject::connect(&m_form, &palaverix::server::frmMain::quitRequested, &m_form,
                         std::move(onQuit), Qt::QueuedConnection);
    }
    void show() override { m_form.show(); }

private:
    palaverix::server::frmMain m_form;
};

// A QApplication, not a bare QCoreApplication, is needed because the tray icon, its menu and the
// about box are widgets.
QCoreApplication* createApplication(int& argc, char** argv) {
    auto* app = new QApplication(argc, argv);
    // Closing the about box must not end a program that lives in the tray.
    QApplication::setQuitOnLastWindowClosed(false);
    return app;
}

bool trayAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

// The caller owns the returned shell.
TrayShell* createShell(ChatServer& server, std::function<void()> onQuit) {
    return new Shell(server, std::move(onQuit));
}

// The three entry points are handed out through one table, so a loader needs only the single
// unmangled extern "C" symbol below.
const palaverix::server::TrayShellModule g_module = {createApplication, trayAvailable, createShell};

} // namespace

extern "C" Q_DECL_EXPORT const palaverix::server::TrayShellModule* palvosvTrayShellModule() {
    return &g_module;
}
