#pragma once
// A list of peers of the home page (recent sessions, favourites, discovered computers, the
// current address book, the accessible devices), refilled by one named event of the window's
// core-event registry and keeping the online state of its peers across refills.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/shell/change_notifier.h"
#include "app/shell/peer.h"
#include "base/json/strict_json.h"

namespace tarnwick::app {
class PlatformFFI;
}

namespace tarnwick::app::models {

// Why a list last told its listeners: it was replaced, or only online states changed.
enum class UpdateEvent { load, online };

// The name shown for a peer: its alias, else its id.
inline const std::string& getId(const Peer& p) { return p.alias.empty() ? p.id : p.alias; }

// The JSON array of peers that a list event carries in "peers"; the empty text is an empty
// list. Fails on malformed JSON, an element that is not an object or a value of a wrong type.
std::expected<std::vector<Peer>, std::string> decodePeersText(const std::string& text);

class Peers : public ChangeNotifier {
 public:
  using InitPeers = std::function<std::vector<Peer>()>;
  using Log = std::function<void(const std::string&)>;

  // Registers, under `name` and without replacing a handler of that name, first for
  // "callback_query_onlines", then for `loadEvent`. A list made after another one of the same
  // name in the same window gets no events (the window's global lists come first).
  Peers(PlatformFFI& registry, std::string name, std::string loadEvent, InitPeers getInitPeers = {}, Log log = {});
  ~Peers() override;
  Peers(const Peers&) = delete;
  Peers& operator=(const Peers&) = delete;

  const std::string name;
  const std::string loadEvent;
  const InitPeers getInitPeers;
  std::vector<Peer> peers;
  std::vector<std::string> ids;
  UpdateEvent event = UpdateEvent::load;

  // The two steps the events run, public for callers that feed a list directly.
  void load(const base::Json& payload);
  void applyOnlineStates(const base::Json& payload);

 private:
  QCoro::Task<void> onLoad(base::Json payload);
  QCoro::Task<void> onOnlines(base::Json payload);

  PlatformFFI& registry_;
  Log log_;
  bool registeredOnlines_ = false;
  bool registeredLoad_ = false;
};

}  // namespace tarnwick::app::models
