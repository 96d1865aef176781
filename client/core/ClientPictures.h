#pragma once

namespace palaverix::client {

// Picture numbers of the client's icons (32 x 32).
enum ClientPicture : int {
    IconProgram = 100,
    IconConnected = 110,
    IconDisconnected = 111,
    IconNewEvent = 112,
    IconNotConnectedPicture = 120,
    // Our own: a magnifier, on the button that opens the history window.
    IconHistorySearch = 130,
};

} // namespace palaverix::client
