#pragma once

namespace palaverix::client {

// Picture numbers of the client's icons (32 x 32).
enum ClientPicture : int {
    IconProgram = 100,
    IconConnected = 110,
    IconDisconnected = 111,
    IconNewEvent = 112,
    IconNotConnectedPicture = 120,
};

} // namespace palaverix::client
