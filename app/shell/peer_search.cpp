/*
 * Matches a search text as a plain substring of a peer's fields.
 */
#include "app/shell/peer_search.h"

#include <QString>

namespace tarnwick::app {

bool matchPeer(const std::string& search, const PeerSearchFields& peer, bool searchNote) {
  if (search.empty()) return true;
  // Only the field is lower-cased here: "pc" finds "Office-PC", but "PC" would not.
  auto has = [&](const std::string& field) {
    return QString::fromStdString(field).toLower().toStdString().find(search) != std::string::npos;
  };
  if (has(peer.id) || has(peer.hostname) || has(peer.username) || has(peer.alias)) return true;
  return searchNote && has(peer.note);
}

}  // namespace tarnwick::app
