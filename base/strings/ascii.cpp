/*
 * Folds case and trims by fixed ASCII sets, so bytes from 0x80 up pass through unchanged.
 */
#include "base/strings/ascii.h"

namespace tarnwick::base {
namespace {

char lowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerChar(c);
  return out;
}

bool asciiEqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lowerChar(a[i]) != lowerChar(b[i])) return false;
  return true;
}

std::string_view asciiTrim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // Both ends are inclusive, hence the + 1: for "  a b " first is 2 and the last is 4, giving the
  // three characters "a b".
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

}  // namespace tarnwick::base
