#pragma once
// What the console reads of device and user records: names, gates, the filter of the
// fleet view and the order of the computer table. Records stay the service's JSON.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/pages/technician/tarnwick_presence.h"
#include "base/json/strict_json.h"

namespace tarnwick::app {

// True only for the JSON value true (false for a missing key or any other value).
bool jsonTrue(const base::Json& record, const char* key);
bool jsonFalse(const base::Json& record, const char* key);
// The member as text; empty when missing or not text.
std::string jsonText(const base::Json& record, const char* key);

// A peer id the core may be handed: 6 to 16 decimal digits.
bool validPeerDigits(std::string_view text);
// The record's corvexaId when it is a valid peer id, else nothing (no name, no connect).
std::optional<std::string> recordPeerId(const base::Json& record);
// "<digits>/r@<host>:21216"
std::string managedPeerString(const std::string& digits, const std::string& serviceHost);

// The display name handed to the core: siteName trimmed, else pcName, else "Remote computer".
std::string tarnwickComputerName(const base::Json& record);

// The status label: "Updating", "Paused", "Checking…", "Online" or "Offline".
std::string tarnwickStatusLabel(const base::Json& record, TarnwickStatus status);
bool hasHostUpdate(const base::Json& record);

// The signed-in user's gates.
struct TarnwickUserGates {
  const base::Json* me = nullptr;  // none: signed out
  bool can(const std::string& capability) const;
  bool remoteEnabled() const { return me && jsonTrue(*me, "remoteEnabled"); }
  bool admin() const { return me && jsonText(*me, "role") == "admin"; }
  bool endUser() const { return me && jsonText(*me, "userLevel") == "end_user"; }
  bool canManageUsers() const;
};

// Sessions to a computer are allowed (not this computer, user and computer allowed, not
// paused, no Host update running).
bool sessionsAllowed(const base::Json& record, const TarnwickUserGates& user, bool thisComputer);
// The row's Connect is possible now.
bool canConnect(const base::Json& record, const TarnwickUserGates& user, TarnwickStatus status, bool thisComputer, bool busy);
bool canWake(const base::Json& record, const TarnwickUserGates& user, TarnwickStatus status, bool thisComputer);

struct TarnwickFleetFilter {
  std::string search;                  // as typed
  std::set<std::string> hiddenGroups;  // group ids
  std::vector<std::string> knownGroups;
  bool onlineOnly = false;
};

// The records the fleet view shows, in the service's order.
std::vector<const base::Json*> filterComputers(const std::vector<base::Json>& devices, const TarnwickFleetFilter& filter,
                                               const TarnwickPresence& presence);

enum class TarnwickSortKey { none, siteName, groupName, pcName, status };

// Sorts `rows` in place: without a key by recent activity, newest first; with a key by
// the column's text in character-code order, ties by siteName then id; reversed whole
// when descending.
void sortComputers(std::vector<const base::Json*>& rows, TarnwickSortKey key, bool descending,
                   const std::function<TarnwickStatus(const base::Json&)>& statusOf);

// The entries of a row's menu, as shown; `enabled` follows the gates.
struct TarnwickMenuEntry {
  std::string kind;  // "wan-ip", "modules", "wake", "update", "share-computer", "share-group", "groups", "files", "rename", "delete"
  std::string label;
  bool enabled = true;
  bool throughRun = false;
  bool danger = false;
  std::string submenu;  // "Share" for the share entries
};
std::vector<TarnwickMenuEntry> rowMenuEntries(const base::Json& record, const TarnwickUserGates& user, TarnwickStatus status,
                                              bool thisComputer);

}  // namespace tarnwick::app
