#pragma once
// The core's own matching of the technician's key bindings (the local option
// "keyboard-shortcuts"): every key of a session reaches the core, and a bound combination
// is raised to that session as "shortcut_triggered" instead of reaching the peer. The
// configuration is read again when the UI asks the core to reload it. Called with the
// core's lock held.
#include <cstdint>
#include <string>

#include "outside/libcorvexa/standin_core.h"

namespace tarnwick::standin {

// Takes one key of a session (the low 16 bits of its USB HID usage, down for downs and
// repeats). True when the key belongs to a bound combination: its down raised the action,
// or it is a repeat or the release of such a key; the peer then never sees it.
bool takeBoundKey(Core& core, const std::string& sessionId, int usage, bool down);
// Reads the stored bindings again at the next key.
void reloadKeyBindings();
// Forgets the held keys of every session and the configuration read.
void clearKeyBindings();

}  // namespace tarnwick::standin
