#pragma once
// The decisions of the address-book and group views, apart from their widgets: the tag
// filter, the pieces of an add-tag text, an id without blanks, the order of the book
// selector, and the group view's labels and peer filter.
#include <string>
#include <vector>

#include "app/shell/formatter/id_formatter.h"
#include "app/shell/peer.h"
#include "app/shell/qelms/qelms.h"

namespace tarnwick::app {

inline constexpr const char* kUntaggedTag = "Untagged";

// Whether a peer with `peerTags` passes the selection (which may hold "Untagged").
bool hitTag(const std::vector<std::string>& selected, const std::vector<std::string>& peerTags, bool intersection);
// The add-tag text split at every run of blanks, commas and semicolons; empty pieces dropped.
std::vector<std::string> splitTagText(const std::string& text);
// "My address book" first (then "" for the divider when more follow), the rest by their
// lower-cased names.
std::vector<std::string> bookSelectorItems(const std::vector<std::string>& names);

// The group view's label of a user: the display name or name, in the long form
// "<display> (@<name>)" when another listed user has the same label.
std::string groupUserLabel(const UserPayload& user, const std::vector<UserPayload>& listed);
// The group view's peer filter.
bool groupPeerShown(const Peer& peer, const std::string& search, const std::string& selected, bool selectedIsGroup,
                    const std::vector<UserPayload>& users, const std::vector<DeviceGroupPayload>& groups);

}  // namespace tarnwick::app
