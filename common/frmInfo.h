#pragma once

#include "AboutContent.h"

#include <QDialog>

class QPushButton;

namespace palaverix {

// The about box that client and server share: program picture, version
// line, copyright, credits, a gradient strip and a close button that Enter
// and Escape press too. A program has at most one; it is modeless and
// unloads when closed, so the next opening loads it afresh.
class frmInfo : public QDialog {
    Q_OBJECT
public:
    // Makes the program's about box visible, loading it from content unless
    // it is loaded already (then content is not looked at).
    static frmInfo* showAbout(const AboutContent& content);
    static bool AboutOpen();
    // Unloads the about box if it is loaded, as the main window's unload does.
    static void unloadAbout();

    ~frmInfo() override;

    // Every way out (button, Enter, Escape, close box) ends here and unloads.
    void done(int result) override;

private:
    explicit frmInfo(const AboutContent& content);
    void markUnloaded();
};

} // namespace palaverix
