#pragma once
// The names Windows opens as a device rather than as a file.
#include <string_view>

namespace tarnwick::base {

// True when a file or folder named `component` (one element of a path, no separator) would
// open a device on Windows: CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-COM9 and LPT0-LPT9,
// and COM and LPT with a superscript one, two or three; in any case, with any extension, and
// after the blanks and dots that Windows drops from the end of a name (and from the part
// before the extension). Every path element that comes from a peer, a store or a server is
// checked with this one rule.
bool isWindowsDeviceName(std::string_view component);

}  // namespace tarnwick::base
