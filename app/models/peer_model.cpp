/*
 * Keeps a list of peers current through two events of the registry. The load event rebuilds the
 * list, from the getInitPeers callback when there is one and otherwise from the JSON text in the
 * payload, and carries the known online states over. The other event only flips online flags. Both
 * paths finish their changes and set the event field before they notify, so listeners see a
 * complete list and the reason for the call.
 */
#include "app/models/peer_model.h"

#include <map>

#include "app/models/peer_forms.h"
#include "app/native/platform_ffi.h"

namespace tarnwick::app::models {

namespace {

constexpr const char* kOnlinesEvent = "callback_query_onlines";
// Far above what a list of peers takes (a thousand peers are some hundred kilobytes).
constexpr size_t kMaxPeersText = 32u << 20;

std::string peerTextOf(const base::Json& payload, const char* key) {
  auto it = payload.find(key);
  return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Empty pieces are kept: "a,,b" gives three entries and an empty text gives one empty entry, so
// callers that match ids have to skip the empty ones.
std::vector<std::string> splitCommas(const std::string& text) {
  std::vector<std::string> out;
  size_t from = 0;
  while (true) {
    const size_t comma = text.find(',', from);
    out.push_back(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return out;
}

}  // namespace

std::expected<std::vector<Peer>, std::string> decodePeersText(const std::string& text) {
  std::vector<Peer> out;
  if (text.empty()) return out;
  base::StrictJsonOptions options;
  options.maxBytes = kMaxPeersText;
  options.requireObject = false;
  auto parsed = base::parseStrict(text, options);
  if (!parsed) return std::unexpected(parsed.error().message);
  if (!parsed->is_array()) return std::unexpected(std::string("the peers are not a list"));
  // One bad element fails the whole text; the peers decoded before it are dropped.
  for (const auto& element : *parsed) {
    auto peer = peerFromJsonStrict(element);
    if (!peer) return std::unexpected(peer.error());
    out.push_back(std::move(*peer));
  }
  return out;
}

Peers::Peers(PlatformFFI& registry, std::string name_, std::string loadEvent_, InitPeers getInitPeers_, Log log)
    : name(std::move(name_)), loadEvent(std::move(loadEvent_)), getInitPeers(std::move(getInitPeers_)), registry_(registry),
      log_(std::move(log)) {
  // Filled before the handlers are registered, so the list has its first peers before an event can
  // reach it. The handlers capture this, which is why the destructor has to take them back.
  if (getInitPeers) peers = getInitPeers();
  registeredOnlines_ = registry_.registerEventHandler(kOnlinesEvent, name, [this](const CoreEvent& e) { return onOnlines(e); });
  registeredLoad_ = registry_.registerEventHandler(loadEvent, name, [this](const CoreEvent& e) { return onLoad(e); });
}

Peers::~Peers() {
  // Only what this list registered is its own to take back: a refused name belongs to the
  // list that came first.
  if (registeredOnlines_) registry_.unregisterEventHandler(kOnlinesEvent, name);
  if (registeredLoad_) registry_.unregisterEventHandler(loadEvent, name);
}

QCoro::Task<void> Peers::onLoad(base::Json payload) {
  load(payload);
  co_return;
}

QCoro::Task<void> Peers::onOnlines(base::Json payload) {
  applyOnlineStates(payload);
  co_return;
}

void Peers::load(const base::Json& payload) {
  // Taken before the list is replaced, since the old entries are the source of the online states.
  std::map<std::string, bool> online;
  for (const auto& p : peers) online[p.id] = p.online;  // for an id held twice the later entry counts
  if (getInitPeers) {
    peers = getInitPeers();
  } else {
    auto decoded = decodePeersText(peerTextOf(payload, "peers"));
    if (decoded) {
      peers = std::move(*decoded);
    } else {
      // A failed decode leaves an empty list, not the previous one, and the listeners are still
      // told.
      peers.clear();
      if (log_) log_("peers(): " + decoded.error());
    }
  }
  ids.clear();
  // Without the key ids stays empty; with an empty text it holds one empty string.
  if (payload.contains("ids")) ids = splitCommas(peerTextOf(payload, "ids"));
  for (auto& p : peers) {
    auto it = online.find(p.id);
    // Overrides whatever the new entry carried: an id that was not in the old list starts offline.
    p.online = it != online.end() && it->second;
  }
  event = UpdateEvent::load;
  notifyListeners();
}

// Only real flips count, so a repeated report notifies nobody. The offline ids are applied second,
// so an id named in both lists ends offline.
void Peers::applyOnlineStates(const base::Json& payload) {
  int changes = 0;
  for (const auto& id : splitCommas(peerTextOf(payload, "onlines"))) {
    if (id.empty()) continue;
    // The loop runs on after a match, because an id may be held by more than one entry.
    for (auto& p : peers)
      if (p.id == id && !p.online) {
        p.online = true;
        ++changes;
      }
  }
  for (const auto& id : splitCommas(peerTextOf(payload, "offlines"))) {
    if (id.empty()) continue;
    for (auto& p : peers)
      if (p.id == id && p.online) {
        p.online = false;
        ++changes;
      }
  }
  if (changes == 0) return;
  event = UpdateEvent::online;
  notifyListeners();
}

}  // namespace tarnwick::app::models
