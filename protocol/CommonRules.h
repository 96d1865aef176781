#pragma once

#include <QtGlobal>

#include <chrono>

namespace palaverix {

// What client and server do alike besides the frames (those are in
// Frame.h): one home for each figure both programs use.

// Period of the timer tick of both programs.
inline constexpr std::chrono::milliseconds TickInterval{2000};

// Users the chat server seats at once; a gateway never holds more
// sessions than this.
inline constexpr int ServerSeats = 256;

// Ticks between two re-adds of a program's tray icon (six minutes), which
// brings the icon back after the notification area was restarted.
inline constexpr int TrayRecreateTicks = 180;

// How often a program that found no notification area looks for one.
inline constexpr std::chrono::milliseconds TrayWatchInterval{2000};

// Longest tray tip the notification area shows, in characters.
inline constexpr int TrayTipLength = 64;

} // namespace palaverix
