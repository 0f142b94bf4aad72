#pragma once
// A strict reader of absolute URIs as the viewer receives them from the service:
// ASCII only, well-formed percent escapes, scheme://authority/path?query#fragment.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::app {

struct TarnwickUri {
  std::string scheme;     // lower-cased
  std::string authority;  // as written, without user information
  std::string host;       // lower-cased; brackets kept for IPv6
  std::string port;       // digits, or empty
  bool hasUserInfo = false;
  std::string path;                  // as written (may be empty)
  std::optional<std::string> query;  // without '?', as written
  std::optional<std::string> fragment;

  static std::optional<TarnwickUri> parse(std::string_view text);

  // scheme "://" host [":" port]
  std::string origin() const;
  // The text form rebuilt from the parts.
  std::string normalized() const;
  // Query pairs, percent-decoded with '+' read as a blank; nullopt when an escape is bad.
  std::optional<std::vector<std::pair<std::string, std::string>>> queryPairs() const;
  // The last value of `name` (empty when missing).
  std::string lastQueryValue(std::string_view name) const;
};

// Percent-decodes `text` ('+' as a blank when `form`); nullopt on a malformed escape.
std::optional<std::string> percentDecode(std::string_view text, bool form);

}  // namespace tarnwick::app
