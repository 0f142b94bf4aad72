#include "base/strings/unicode_fold.h"

#include <locale.h>
#include <wctype.h>

#include "base/encoding/utf8.h"

namespace tarnwick::base {
namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

// One code point decoded from s at i (advancing i); kInvalid for a byte that starts no
// well-formed sequence (i then moves past that one byte).
char32_t decode(std::string_view s, std::size_t& i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  const std::size_t n = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
  if (n == 0 || i + n > s.size()) {
    ++i;
    return kInvalid;
  }
  char32_t cp = n == 1 ? c : c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) {
      ++i;
      return kInvalid;
    }
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kInvalid;
  }
  i += n;
  return cp;
}

}  // namespace

bool validUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (decode(s, i) == kInvalid) return false;
  return true;
}

std::string unicodeFold(std::string_view s) {
  // The C.UTF-8 locale gives the full Unicode mapping whatever the process locale is.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = decode(s, i);
    if (cp == kInvalid) cp = 0xFFFD;
    else if (cp < 0x80) cp = (cp >= 'A' && cp <= 'Z') ? cp - 'A' + 'a' : cp;
    else if (utf8) cp = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8));
    appendUtf8(out, cp);
  }
  return out;
}

}  // namespace tarnwick::base
