#pragma once
// What the simulated peer does with the UI's control of a remote-desktop session: it keeps the
// last pointer position, press and keys it received and draws them into its picture, answers
// a fresh authorization of a dropped session ("tarnwick-authorized-reconnect") and reports the
// copied-file clipboard on demand. Called with the core's lock held.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "outside/libcorvexa/standin_core.h"

namespace tarnwick::standin {

// Wraps the session calls whose effect the peer shows or keeps apart; added after the others.
void addRemoteControlHandlers(Handlers& handlers);
// Forgets every session's marks and the values kept in memory only.
void clearRemoteControl();

// Puts back the pixels that the marks of the display's previous frame covered, so that the
// picture's own drawing starts from the frame as it was before them.
void eraseControlMarks(const std::string& sessionId, uint64_t display, std::vector<uint8_t>& pixels, int width, int height);
// Draws the pointer where the last mouse message put it and the last keys, and remembers
// where, for the next erase.
void drawControlMarks(const std::string& sessionId, uint64_t display, std::vector<uint8_t>& pixels, int width, int height);

// The last pointer position and keys of a session, as drawn ("x,y" and the key labels).
std::string controlMarksText(const std::string& sessionId);

}  // namespace tarnwick::standin
