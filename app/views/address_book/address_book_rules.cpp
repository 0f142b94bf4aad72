/*
 * Answers the views' filtering, ordering and labelling questions from the arguments alone, with no
 * widget and no state kept between calls, so the functions can run in any order. Tags, logins and
 * group names are matched exactly, while search and sorting compare text put through
 * base::asciiLower. An empty selection or search switches that filter off instead of matching
 * nothing.
 */
#include "app/views/address_book/address_book_rules.h"
#include "app/shell/text_helpers.h"
#include "base/strings/ascii.h"

#include <algorithm>

namespace tarnwick::app {

namespace {


bool rulesContain(const std::vector<std::string>& list, const std::string& v) { return std::find(list.begin(), list.end(), v) != list.end(); }

}  // namespace

bool hitTag(const std::vector<std::string>& selected, const std::vector<std::string>& peerTags, bool intersection) {
  if (selected.empty()) return true;
  std::vector<std::string> real;
  for (const auto& t : selected)
    if (t != kUntaggedTag) real.push_back(t);
  // "Untagged" stands for having no tags, so it is an alternative even under intersection: with
  // "Untagged" and "A" selected, peers tagged [] and [A] pass and [B] does not.
  if (rulesContain(selected, kUntaggedTag)) {
    if (peerTags.empty()) return true;
    // Without this, a tagged peer would pass an intersection of "Untagged" alone, since all_of
    // over no tags is true.
    if (real.empty()) return false;
  }
  if (intersection) return std::all_of(real.begin(), real.end(), [&](const std::string& t) { return rulesContain(peerTags, t); });
  return std::any_of(real.begin(), real.end(), [&](const std::string& t) { return rulesContain(peerTags, t); });
}

std::vector<std::string> splitTagText(const std::string& text) {
  std::vector<std::string> out;
  std::string piece;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == ',' || c == ';') {
      if (!piece.empty()) out.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  // The last piece has no separator behind it: "a,;b" pushes "a" at the comma and "b" here.
  if (!piece.empty()) out.push_back(piece);
  return out;
}

std::vector<std::string> bookSelectorItems(const std::vector<std::string>& names) {
  std::vector<std::string> rest;
  bool personal = false;
  for (const auto& n : names) {
    if (n == "My address book") personal = true;
    else rest.push_back(n);
  }
  // Stable, so names that differ in case alone, such as "Lab" and "lab", keep the order they came
  // in.
  std::stable_sort(rest.begin(), rest.end(), [](const std::string& a, const std::string& b) { return base::asciiLower(a) < base::asciiLower(b); });
  std::vector<std::string> out;
  if (personal) {
    out.push_back("My address book");
    if (!rest.empty()) out.push_back("");
  }
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

std::string groupUserLabel(const UserPayload& user, const std::vector<UserPayload>& listed) {
  const std::string label = user.displayNameOrName();
  // A listed user counts itself, so a namesake shows as a count of 2.
  const auto same = std::count_if(listed.begin(), listed.end(), [&](const UserPayload& u) { return u.displayNameOrName() == label; });
  if (same >= 2 && !base::asciiTrim(user.displayName).empty()) return user.displayName + " (@" + user.name + ")";
  return label;
}

bool groupPeerShown(const Peer& peer, const std::string& search, const std::string& selected, bool selectedIsGroup,
                    const std::vector<UserPayload>& users, const std::vector<DeviceGroupPayload>& groups) {
  if (!search.empty()) {
    const std::string s = base::asciiLower(search);
    const bool byUser = std::any_of(users.begin(), users.end(), [&](const UserPayload& u) {
      return u.name == peer.loginName && (base::asciiLower(u.name).find(s) != std::string::npos || base::asciiLower(u.displayNameOrName()).find(s) != std::string::npos);
    });
    // The text must match and the group must still be listed; a peer's leftover group name finds
    // nothing.
    const bool byGroup = base::asciiLower(peer.device_group_name).find(s) != std::string::npos &&
                         std::any_of(groups.begin(), groups.end(), [&](const DeviceGroupPayload& g) { return g.name == peer.device_group_name; });
    if (!byUser && !byGroup) return false;
  }
  if (selected.empty()) return true;
  return selectedIsGroup ? selected == peer.device_group_name : selected == peer.loginName;
}

}  // namespace tarnwick::app
