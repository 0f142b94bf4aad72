/*
 * Decides whether a launch link or peer string may be used, and extracts the parts callers need.
 * Each link check first goes through parseLaunchLink for scheme and path, then applies its own
 * rules to authority, password and key. The connect rules test only token prefixes, while the
 * Tendline and recovery rules test whole tokens. A refusal yields an empty result without a
 * reason.
 */
#include "app/service/tarnwick_launch_links.h"

#include <cctype>
#include <set>
#include <nlohmann/json.hpp>

#include "app/service/tarnwick_token_forms.h"
#include "app/service/tarnwick_uri.h"

namespace tarnwick::app {
namespace {

// Scheme, path and the absence of any fragment: shared by every rule set.
std::optional<TarnwickUri> parseLaunchLink(std::string_view text, std::string_view expectedPath) {
  // The reader folds the scheme to lower case; the link's own must already be exactly ours.
  if (!text.starts_with(kLaunchScheme) || text.substr(kLaunchScheme.size(), 1) != ":") return std::nullopt;
  auto uri = TarnwickUri::parse(text);
  // The path must match exactly, including the service host and port that callers put in it.
  if (!uri || uri->scheme != kLaunchScheme || uri->hasUserInfo || uri->fragment || uri->path != expectedPath)
    return std::nullopt;
  return uri;
}

// Looks for the separator directly followed by the route prefix, anywhere in the key; the text
// around it is not examined, unlike in wholeRouteKey.
bool keyHasRoute(std::string_view key, const TarnwickServiceSettings& s) {
  return key.find("~" + s.routeTokenPrefix) != std::string_view::npos;
}

// "<server key>~<route token>" with the server key allowed by `serverKeyOk`.
template <class Pred>
bool wholeRouteKey(std::string_view key, const TarnwickServiceSettings& s, Pred serverKeyOk) {
  // Splits at the first '~', so a later one falls into the token part and is judged by
  // isTokenOfKind.
  auto tilde = key.find('~');
  if (tilde == std::string_view::npos) return false;
  return serverKeyOk(key.substr(0, tilde)) && isTokenOfKind(key.substr(tilde + 1), s.routeTokenPrefix);
}

// Accepts 1 to 128 bytes without whitespace or '~'. The unsigned char matters: std::isspace is
// undefined for negative values other than EOF.
bool recoveryServerKey(std::string_view k) {
  if (k.empty() || k.size() > 128) return false;
  for (unsigned char c : k)
    if (c == '~' || std::isspace(c)) return false;
  return true;
}

bool queryDecodes(const TarnwickUri& uri) { return uri.queryPairs().has_value(); }

}  // namespace

std::string tarnwickRendezvousPath(const TarnwickServiceSettings& settings) {
  return "/r@" + settings.host() + ":" + std::to_string(kRendezvousPort);
}

std::optional<std::string> checkConnectLink(std::string_view launchUrl, std::string_view expectedPeer, bool files,
                                            const TarnwickServiceSettings& settings) {
  std::string rendezvous = tarnwickRendezvousPath(settings);
  // For peer 123456789, a file link has authority "file-transfer" and path
  // "/123456789/r@<host>:21216"; a desktop link has the peer as its authority and only
  // "/r@<host>:21216" as its path.
  std::string path = files ? "/" + std::string(expectedPeer) + rendezvous : rendezvous;
  auto uri = parseLaunchLink(launchUrl, path);
  if (!uri || !queryDecodes(*uri)) return std::nullopt;
  if (uri->authority != (files ? std::string_view("file-transfer") : expectedPeer)) return std::nullopt;
  if (!uri->lastQueryValue("password").starts_with(settings.controlTokenPrefix)) return std::nullopt;
  if (!keyHasRoute(uri->lastQueryValue("key"), settings)) return std::nullopt;
  return uri->normalized();
}

std::optional<TarnwickTendlineAuthorization> checkTendlineReply(const base::Json& reply, const TarnwickServiceSettings& s) {
  if (!reply.is_object()) return std::nullopt;
  // Gives nothing for an absent or non-string member, so a malformed reply is refused instead of
  // making get throw.
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = reply.find(key);
    if (it == reply.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto connectionId = text("connectionId");
  auto target = text("target");
  if (!connectionId || !isLowerUuid(*connectionId) || !target || !isPeerDigits(*target)) return std::nullopt;
  // A missing launchUrl becomes empty text, which fails the scheme test. The link's authority must
  // then equal the reply's target, so the two cannot name different peers.
  auto uri = parseLaunchLink(text("launchUrl").value_or(""), tarnwickRendezvousPath(s));
  if (!uri || uri->authority != *target || !queryDecodes(*uri)) return std::nullopt;
  std::string key = uri->lastQueryValue("key");
  if (!isTokenOfKind(uri->lastQueryValue("password"), s.controlTokenPrefix)) return std::nullopt;
  if (!wholeRouteKey(key, s, isStandardBase64Text)) return std::nullopt;
  return TarnwickTendlineAuthorization{*target, *connectionId, uri->normalized(), uri->authority + uri->path + "?key=" + key};
}

std::optional<std::map<std::string, std::string>> tarnwickRecoveryAuthority(std::string_view peerString, std::string_view link,
                                                                            const TarnwickServiceSettings& s) {
  auto uri = parseLaunchLink(link, tarnwickRendezvousPath(s));
  if (!uri || !isPeerDigits(uri->authority)) return std::nullopt;
  // Ties the link to the session: everything before '?' in peerString must equal the link's
  // authority and path. Without a '?', the whole string is compared.
  if (uri->authority + uri->path != peerString.substr(0, peerString.find('?'))) return std::nullopt;
  auto pairs = uri->queryPairs();
  if (!pairs) return std::nullopt;
  // A repeated name is refused, so the lastQueryValue calls below cannot be choosing between
  // conflicting values.
  std::set<std::string> names;
  for (const auto& [name, value] : *pairs)
    if (!names.insert(name).second) return std::nullopt;
  std::string key = uri->lastQueryValue("key");
  std::string password = uri->lastQueryValue("password");
  if (!wholeRouteKey(key, s, recoveryServerKey) || !isTokenOfKind(password, s.controlTokenPrefix)) return std::nullopt;
  return std::map<std::string, std::string>{{"peer", uri->authority}, {"key", key}, {"password", password}};
}

std::string tarnwickPeerId(std::string_view peerString, const TarnwickServiceSettings& settings) {
  std::string_view head = peerString.substr(0, peerString.find('?'));
  auto slash = head.find('/');
  // With peer digits 123456789, "123456789/r@<host>:21216?key=abc" gives "123456789"; a bare
  // "123456789" has no slash and gives empty text.
  if (slash == std::string_view::npos) return {};
  std::string_view digits = head.substr(0, slash);
  if (!isPeerDigits(digits) || head.substr(slash) != tarnwickRendezvousPath(settings)) return {};
  return std::string(digits);
}

}  // namespace tarnwick::app
