/*
 * Splits an absolute URI into its parts and decodes its query. Parsing first checks the characters
 * of the whole text, then cuts from the outside in: scheme, fragment, query, authority, path, and
 * last host and port. The parts stay percent-encoded as written; decoding happens only when query
 * pairs are asked for, after the split, so an encoded '&' or '=' cannot act as a separator.
 */
#include "app/service/tarnwick_uri.h"

#include "base/strings/ascii.h"

#include <algorithm>
#include <cctype>

namespace tarnwick::app {
namespace {

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The caller must have checked the digit with isHex. 'F' becomes 'f', 5 places after 'a', which
// gives 15.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (std::tolower(static_cast<unsigned char>(c)) - 'a') + 10;
}

// Printable ASCII other than blanks and the characters a URI may never hold.
bool validUriText(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
        c == '{' || c == '|' || c == '}')
      return false;
    // A '%' needs two hex digits after it inside the text, so "%4" at the end is refused.
    if (c == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))) return false;
  }
  return true;
}

bool validScheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view text, bool form) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return std::nullopt;
      // "%2F" gives 2 * 16 + 15 = 47, the character '/'. The result can be any byte, zero
      // included.
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      // Only a literal '+' turns into a blank in form text; an encoded "%2B" has been decoded
      // above and stays a plus.
      out.push_back(form && c == '+' ? ' ' : c);
    }
  }
  return out;
}

std::optional<TarnwickUri> TarnwickUri::parse(std::string_view text) {
  if (text.size() > 8192 || !validUriText(text)) return std::nullopt;
  TarnwickUri uri;
  auto colon = text.find(':');
  if (colon == std::string_view::npos || !validScheme(text.substr(0, colon))) return std::nullopt;
  uri.scheme = base::asciiLower(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  // The fragment is cut before the query because it may itself hold a '?': "q=1#a?b" has the query
  // "q=1" and the fragment "a?b".
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    uri.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    uri.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  uri.path = slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash));
  // The last '@' ends the user information, so the host is what a connection would go to. Only the
  // flag remembers that something stood before it.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    uri.hasUserInfo = true;
    authority = authority.substr(at + 1);
  }
  uri.authority = std::string(authority);
  std::string_view hostPort = authority;
  std::string_view port;
  // An IPv6 host holds colons of its own, so the port is looked for after the bracket. In
  // "[::1]:443" the bracket closes at 4, the colon is at 5 and the port starts at 6.
  if (hostPort.starts_with("[")) {
    auto close = hostPort.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    if (close + 1 < hostPort.size()) {
      if (hostPort[close + 1] != ':') return std::nullopt;
      port = hostPort.substr(close + 2);
    }
    hostPort = hostPort.substr(0, close + 1);
  } else if (auto c = hostPort.rfind(':'); c != std::string_view::npos) {
    port = hostPort.substr(c + 1);
    hostPort = hostPort.substr(0, c);
  }
  if (!std::all_of(port.begin(), port.end(), [](unsigned char ch) { return std::isdigit(ch); }) || port.size() > 5)
    return std::nullopt;
  uri.host = base::asciiLower(hostPort);
  uri.port = std::string(port);
  return uri;
}

std::string TarnwickUri::origin() const { return scheme + "://" + host + (port.empty() ? "" : ":" + port); }

// User information is left out, since parse removed it from the authority. Unlike origin(), this
// keeps the host's letter case as written.
std::string TarnwickUri::normalized() const {
  std::string out = scheme + "://" + authority + path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<std::vector<std::pair<std::string, std::string>>> TarnwickUri::queryPairs() const {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!query || query->empty()) return pairs;
  std::string_view q = *query;
  while (true) {
    auto amp = q.find('&');
    std::string_view item = q.substr(0, amp);
    // Empty items are skipped, so "a=1&&b=2" gives two pairs. Only the first '=' splits an item:
    // "a=b=c" is the name "a" with the value "b=c".
    if (!item.empty()) {
      auto eq = item.find('=');
      auto name = percentDecode(item.substr(0, eq), true);
      auto value = percentDecode(eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1), true);
      if (!name || !value) return std::nullopt;
      pairs.emplace_back(std::move(*name), std::move(*value));
    }
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return pairs;
}

std::string TarnwickUri::lastQueryValue(std::string_view name) const {
  std::string value;
  // A malformed escape anywhere in the query yields the empty string too, the same answer as a
  // missing name.
  if (auto pairs = queryPairs()) {
    for (const auto& [k, v] : *pairs)
      if (k == name) value = v;
  }
  return value;
}

}  // namespace tarnwick::app
