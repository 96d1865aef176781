#pragma once

#include <functional>

class QCoreApplication;

namespace palaverix::server {

class ChatServer;

// The tray shell as the program sees it. It lives in a module of its own
// (palvosv_tray) that the program loads only when it has a display, so a
// headless server never loads the window system's libraries.
class TrayShell {
public:
    virtual ~TrayShell() = default;
    virtual void show() = 0;
};

// What the module offers.
struct TrayShellModule {
    // The application object for a program with windows.
    QCoreApplication* (*createApplication)(int& argc, char** argv);
    bool (*trayAvailable)();
    // onQuit runs when the user quits from the tray menu.
    TrayShell* (*createShell)(ChatServer& server, std::function<void()> onQuit);
};

} // namespace palaverix::server

// The one symbol the module exports.
#define PALAVERIX_TRAY_SHELL_ENTRY "palvosvTrayShellModule"
using PalvosvTrayShellEntry = const palaverix::server::TrayShellModule* (*)();
