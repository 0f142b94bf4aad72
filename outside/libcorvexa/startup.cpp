/*
 * Answers the start-up queries from environment variables, which are read anew on each call, so
 * nothing is remembered in between. The arguments export hands out a heap array that free_c_args
 * releases, and the name export converts UTF-8 into the caller's UTF-16 buffer. Build switches can
 * leave out groups of exports, hence the helpers marked as possibly unused.
 */
#include "outside/libcorvexa/startup.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool flagSet(const char* name) {
  const char* value = std::getenv(name);
  // Only the exact text "1" switches a flag on; "true" or "01" counts as off.
  return value && std::string_view(value) == "1";
}

[[maybe_unused]] std::vector<std::string> returnedStrings() {
  std::vector<std::string> out;
  const char* value = std::getenv("TARNWICK_CORE_RETURN_ARGS");
  if (!value || !*value) return out;
  std::string_view rest(value);
  // Empty pieces are kept: "a", two line feeds and "b" give three strings, and a trailing line
  // feed adds an empty last one.
  while (true) {
    auto nl = rest.find('\n');
    out.emplace_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return out;
}

// Strict UTF-8 to UTF-16; none for malformed input.
[[maybe_unused]] bool toUtf16(std::string_view in, std::u16string& out) {
  for (size_t i = 0; i < in.size();) {
    unsigned char c = in[i];
    char32_t cp;
    size_t len;
    if (c < 0x80) cp = c, len = 1;
    else if ((c & 0xE0) == 0xC0) cp = c & 0x1F, len = 2;
    else if ((c & 0xF0) == 0xE0) cp = c & 0x0F, len = 3;
    else if ((c & 0xF8) == 0xF0) cp = c & 0x07, len = 4;
    else return false;
    if (i + len > in.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      unsigned char d = in[i + k];
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, surrogates and values past the Unicode range: bytes C0 80 decode to
    // 0, below the two-byte minimum 0x80.
    if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, which splits into D83D and DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return true;
}

}  // namespace

extern "C" {

#ifndef TARNWICK_CORVEXA_WITHOUT_MAIN_ARGS
char** corvexa_core_main_args(int32_t* count) {
  if (count) *count = 0;
  if (flagSet("TARNWICK_CORE_HANDLES_COMMAND_LINE")) return nullptr;
  auto strings = returnedStrings();
  // The extra zeroed slot ends the array with null and keeps the result non-null for no strings,
  // since null means the core took the command line.
  auto** array = static_cast<char**>(std::calloc(strings.size() + 1, sizeof(char*)));
  if (!array) return nullptr;
  for (size_t i = 0; i < strings.size(); ++i) array[i] = ::strdup(strings[i].c_str());
  if (count) *count = static_cast<int32_t>(strings.size());
  return array;
}
#endif

#ifndef TARNWICK_CORVEXA_WITHOUT_FREE_ARGS
void free_c_args(char** args, int32_t count) {
  if (!args) return;
  for (int32_t i = 0; i < count; ++i) std::free(args[i]);
  std::free(args);
}
#endif

#ifndef TARNWICK_CORVEXA_WITHOUT_OPTIONAL_EXPORTS
int32_t corvexa_is_disable_installation(void) { return flagSet("TARNWICK_CORE_DISABLE_INSTALLATION") ? 1 : 0; }

int32_t get_corvexa_app_name(char16_t* buffer, int32_t capacity) {
  if (!buffer || capacity <= 0 || flagSet("TARNWICK_CORE_APP_NAME_FAILS")) return -1;
  const char* configured = std::getenv("TARNWICK_CORE_APP_NAME");
  std::u16string name;
  if (!toUtf16(configured ? configured : "TarnwickTechnician", name)) return -1;
  // One unit stays free for the terminator: a capacity of 5 takes a name of at most 4 units.
  if (name.size() >= static_cast<size_t>(capacity)) return -1;
  std::memcpy(buffer, name.data(), name.size() * sizeof(char16_t));
  buffer[name.size()] = u'\0';
  return 0;
}
#endif

}  // extern "C"
