#pragma once

namespace palaverix {

// A dialog of which at most one is loaded: shows the loaded one, or the one
// create() makes and stores in loaded, and brings it to the front.
template <typename Dialog, typename Create>
Dialog* showSingleDialog(Dialog*& loaded, Create create) {
    if (!loaded)
        loaded = create();
    loaded->show();
    loaded->raise();
    loaded->activateWindow();
    return loaded;
}

} // namespace palaverix
