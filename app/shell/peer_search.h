#pragma once
// The peer lists' search.
#include <string>

namespace tarnwick::app {

// The fields of a peer that the peer search looks at.
struct PeerSearchFields {
  std::string id, hostname, username, alias, note;
};
// `search` is already trimmed and lower-cased; the note counts only in the
// address-book and group tabs.
bool matchPeer(const std::string& search, const PeerSearchFields& peer, bool searchNote);

}  // namespace tarnwick::app
