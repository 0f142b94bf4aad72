#pragma once
// Spellings of names for every check of path elements from outside: each caller's tests run
// the same table through it, so that no caller keeps a list of its own.
#include <array>
#include <string_view>

namespace tarnwick::base::testing {

inline constexpr std::array<std::string_view, 34> kDeviceNameSpellings{
    "CON", "con", "Con.txt", "CON.", "CON .log", "nul .txt", "NUL. .", "nul.tar.gz", "PRN", "prn.x", "AUX", "aux",
    "CONIN$", "conin$.txt", "CONOUT$", "ConOut$ ", "COM0", "COM1", "com2.log", "COM9", "LPT0.txt", "lpt5", "LPT9.",
    "COM\xc2\xb9", "com\xc2\xb3", "COM\xc2\xb2.txt", "LPT\xc2\xb3.x", "lpt\xc2\xb9", "COM1 ", "COM1 .txt", "AUX..", "NUL ",
    "CON  .  ", "Lpt\xc2\xb2 . log"};

inline constexpr std::array<std::string_view, 16> kOrdinaryNameSpellings{
    "CONSOLE", "COM", "COM10", "LPT", "COMx", "conin", "CON_", "aCON", "AUXILIARY", "nul-file.txt", "COM\xe2\x81\xb4",
    "LPT\xc2\xb9\xc2\xb9", "COM1a", "report.CON", "my con.txt", "CONOUT"};

}  // namespace tarnwick::base::testing
