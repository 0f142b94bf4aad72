/*
 * Tells whether one path component names a Windows device, by reducing it to the stem before the
 * first dot and comparing that without regard to ASCII case.
 */
#include "base/strings/device_names.h"

#include <array>

#include "base/strings/ascii.h"

namespace tarnwick::base {
namespace {

std::string_view withoutTrailing(std::string_view s, std::string_view dropped) {
  while (!s.empty() && dropped.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

}  // namespace

bool isWindowsDeviceName(std::string_view component) {
  const std::string_view name = withoutTrailing(component, " .");
  // Spaces before the dot go too: "NUL .tar.gz" is cut to "NUL " and then to "NUL".
  const std::string_view stem = withoutTrailing(name.substr(0, name.find('.')), " ");
  static constexpr std::array<std::string_view, 6> kFixed{"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const auto fixed : kFixed)
    if (asciiEqualsIgnoreCase(stem, fixed)) return true;
  if (stem.size() < 4) return false;
  const std::string_view prefix = stem.substr(0, 3), number = stem.substr(3);
  if (!asciiEqualsIgnoreCase(prefix, "COM") && !asciiEqualsIgnoreCase(prefix, "LPT")) return false;
  // The whole rest must be one digit, so COM1 matches and COM10 does not.
  if (number.size() == 1) return number[0] >= '0' && number[0] <= '9';
  // Superscript one, two and three, in UTF-8.
  return number == "\xc2\xb9" || number == "\xc2\xb2" || number == "\xc2\xb3";
}

}  // namespace tarnwick::base
