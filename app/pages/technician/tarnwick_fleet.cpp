/*
 * Turns the service's raw JSON for devices and the signed-in user into what the fleet table needs:
 * display text, permission answers, the visible rows, their order and a row's menu. The gates,
 * filter, sort and menu rest on a few small readers that give a default when a member is missing
 * or has the wrong type. Filtering yields pointers into the caller's vector and sorting rearranges
 * those pointers, so no record is copied or changed. The caller must keep that vector alive and
 * unresized while it uses the rows.
 */
#include "app/pages/technician/tarnwick_fleet.h"

#include <algorithm>
#include <cmath>

#include "app/service/tarnwick_service_settings.h"
#include "app/shell/text_helpers.h"
#include "base/strings/ascii.h"

namespace tarnwick::app {
namespace {

// Reads a time that is missing, not a number, not finite or not above zero as 0. This keeps NaN
// out of the sort keys, where it would break the ordering that std::stable_sort relies on.
double activityTime(const base::Json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_number()) return 0;
  double v = it->get<double>();
  return std::isfinite(v) && v > 0 ? v : 0;
}

// A computer that has never connected still ranks by its enrolment: enrolledAt 500 without
// lastConnectedAt gives max(500, 0) = 500.
double recent(const base::Json& record) { return std::max(activityTime(record, "enrolledAt"), activityTime(record, "lastConnectedAt")); }

}  // namespace

bool jsonTrue(const base::Json& record, const char* key) {
  if (!record.is_object()) return false;
  auto it = record.find(key);
  return it != record.end() && it->is_boolean() && it->get<bool>();
}

// Not the opposite of jsonTrue: for a missing or non-boolean member both return false, so a caller
// can tell an explicit false from no answer.
bool jsonFalse(const base::Json& record, const char* key) {
  if (!record.is_object()) return false;
  auto it = record.find(key);
  return it != record.end() && it->is_boolean() && !it->get<bool>();
}

std::string jsonText(const base::Json& record, const char* key) {
  if (!record.is_object()) return {};
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool validPeerDigits(std::string_view text) {
  return text.size() >= 6 && text.size() <= 16 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> recordPeerId(const base::Json& record) {
  std::string id = jsonText(record, "corvexaId");
  if (!validPeerDigits(id)) return std::nullopt;
  return id;
}

std::string managedPeerString(const std::string& digits, const std::string& serviceHost) {
  return digits + "/r@" + serviceHost + ":" + std::to_string(kRendezvousPort);
}

// A siteName of blanks counts as unset. A pcName that is not text is shown in its JSON form, so
// the number 42 reads "42".
std::string tarnwickComputerName(const base::Json& record) {
  std::string name(base::asciiTrim(jsonText(record, "siteName")));
  if (!name.empty()) return name;
  if (record.is_object() && record.contains("pcName")) {
    const auto& pc = record["pcName"];
    return pc.is_string() ? pc.get<std::string>() : pc.dump();
  }
  return "Remote computer";
}

bool hasHostUpdate(const base::Json& record) {
  return record.is_object() && record.contains("hostUpdate") && !record["hostUpdate"].is_null();
}

// The order of the tests decides: a host update hides a pause, and a pause hides the presence.
// sortComputers orders the status column by this text, so rewording a label can move rows.
std::string tarnwickStatusLabel(const base::Json& record, TarnwickStatus status) {
  if (hasHostUpdate(record)) return "Updating";
  if (jsonTrue(record, "paused")) return "Paused";
  if (status == TarnwickStatus::checking) return "Checking…";
  if (status == TarnwickStatus::online) return "Online";
  return "Offline";
}

// Denies by default: signed out, no capabilities object, or a capability that is anything but JSON
// true all give false.
bool TarnwickUserGates::can(const std::string& capability) const {
  if (!me || !me->is_object()) return false;
  auto caps = me->find("capabilities");
  if (caps == me->end() || !caps->is_object()) return false;
  return jsonTrue(*caps, capability.c_str());
}

// The capability alone is not enough; the user must also be an admin by role or an end_user_admin
// by level.
bool TarnwickUserGates::canManageUsers() const {
  return can("manageUsers") && me && (jsonText(*me, "role") == "admin" || jsonText(*me, "userLevel") == "end_user_admin");
}

// The two remoteEnabled checks differ on purpose of default: the user's must be true, so a missing
// one denies, while the record's blocks when it is explicitly false, so a missing one allows.
bool sessionsAllowed(const base::Json& record, const TarnwickUserGates& user, bool thisComputer) {
  return !thisComputer && user.remoteEnabled() && !jsonTrue(record, "paused") && !jsonFalse(record, "remoteEnabled") &&
         !hasHostUpdate(record) && recordPeerId(record).has_value();
}

bool canConnect(const base::Json& record, const TarnwickUserGates& user, TarnwickStatus status, bool thisComputer, bool busy) {
  return !busy && status == TarnwickStatus::online && sessionsAllowed(record, user, thisComputer);
}

// Needs a settled offline status, so a computer still being checked gets no wake entry. Unlike
// sessionsAllowed it asks for neither a valid peer id nor the absence of a host update.
bool canWake(const base::Json& record, const TarnwickUserGates& user, TarnwickStatus status, bool thisComputer) {
  return status == TarnwickStatus::offline && !thisComputer && user.remoteEnabled() && jsonText(record, "platform") == "windows" &&
         !jsonTrue(record, "paused") && !jsonFalse(record, "remoteEnabled");
}

std::vector<const base::Json*> filterComputers(const std::vector<base::Json>& devices, const TarnwickFleetFilter& filter,
                                               const TarnwickPresence& presence) {
  const std::string needle = base::asciiLower(base::asciiTrim(filter.search));
  std::vector<const base::Json*> shown;
  shown.reserve(devices.size());
  std::string haystack;
  // Appends to one shared buffer, which is cleared per record and so keeps its capacity. The text
  // is lowered to match the lowered needle.
  auto append = [&haystack](const base::Json& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return;
    for (char ch : it->get_ref<const std::string&>()) haystack += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  };
  for (const auto& record : devices) {
    if (!needle.empty()) {
      if (!record.is_object()) continue;
      haystack.clear();
      append(record, "pcName");
      // The space keeps the end of one field from running into the next, while a search for "desk
      // north" can still match pcName "Desk" followed by siteName "North".
      haystack += ' ';
      append(record, "siteName");
      haystack += ' ';
      append(record, "groupName");
      if (haystack.find(needle) == std::string::npos) continue;
    }
    // Once any group is hidden, a record needs at least one group that is both known and not
    // hidden. With A hidden and A and B known, a record in A and B stays, and one in A alone or in
    // no group goes.
    if (!filter.hiddenGroups.empty()) {
      bool visible = false;
      auto groups = record.is_object() ? record.find("groups") : record.end();
      if (record.is_object() && groups != record.end() && groups->is_array()) {
        for (const auto& g : *groups) {
          std::string id = jsonText(g, "id");
          if (id.empty() || filter.hiddenGroups.count(id)) continue;
          if (std::find(filter.knownGroups.begin(), filter.knownGroups.end(), id) != filter.knownGroups.end()) {
            visible = true;
            break;
          }
        }
      }
      if (!visible) continue;
    }
    // A computer still being checked counts as online if presence has it reported so, which keeps
    // its row in place until the check settles.
    if (filter.onlineOnly) {
      TarnwickStatus s = presence.status(record);
      if (!(s == TarnwickStatus::online || (s == TarnwickStatus::checking && presence.reportedOnline(record)))) continue;
    }
    shown.push_back(&record);
  }
  return shown;
}

void sortComputers(std::vector<const base::Json*>& rows, TarnwickSortKey key, bool descending,
                   const std::function<TarnwickStatus(const base::Json&)>& statusOf) {
  if (key == TarnwickSortKey::none) {
    // Keys computed once: the comparison runs n log n times.
    std::vector<std::pair<double, const base::Json*>> keyed;
    keyed.reserve(rows.size());
    for (const auto* r : rows) keyed.emplace_back(recent(*r), r);
    // Compares the time alone and is stable, so equal times keep their incoming order in both
    // directions: A=5, B=5, C=9 gives C, A, B, or A, B, C when descending.
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
      return descending ? a.first < b.first : a.first > b.first;
    });
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = keyed[i].second;
    return;
  }
  struct Keyed {
    std::string value, site;
    std::string_view id;
    const base::Json* record;
  };
  // Static because textOf returns a reference and Keyed::id keeps a view of it; a temporary empty
  // string would dangle. For the same reason the records must stay unchanged during the sort.
  static const std::string kNone;
  auto textOf = [](const base::Json& r, const char* key) -> const std::string& {
    auto it = r.is_object() ? r.find(key) : r.end();
    return r.is_object() && it != r.end() && it->is_string() ? it->get_ref<const std::string&>() : kNone;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(rows.size());
  for (const auto* r : rows) {
    Keyed k{{}, base::asciiLower(textOf(*r, "siteName")), textOf(*r, "id"), r};
    switch (key) {
      case TarnwickSortKey::siteName: k.value = k.site; break;
      case TarnwickSortKey::groupName: k.value = base::asciiLower(textOf(*r, "groupName")); break;
      case TarnwickSortKey::pcName: k.value = base::asciiLower(textOf(*r, "pcName")); break;
      // statusOf runs once per row here, not inside the comparison, so a status that changes
      // midway cannot make the ordering inconsistent.
      case TarnwickSortKey::status: k.value = tarnwickStatusLabel(*r, statusOf(*r)); break;
      case TarnwickSortKey::none: break;
    }
    keyed.push_back(std::move(k));
  }
  // The sign of the whole comparison flips for descending, ties included: two "Online" rows at
  // sites "a" and "b" come out b, a.
  std::sort(keyed.begin(), keyed.end(), [descending](const Keyed& a, const Keyed& b) {
    int c = a.value.compare(b.value);
    if (c == 0) c = a.site.compare(b.site);
    if (c == 0) c = a.id.compare(b.id);
    return descending ? c > 0 : c < 0;
  });
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = keyed[i].record;
}

// Entries appear in the order they are added. Most gates leave an entry out altogether; files and
// delete can also be listed but disabled.
std::vector<TarnwickMenuEntry> rowMenuEntries(const base::Json& record, const TarnwickUserGates& user, TarnwickStatus status,
                                              bool thisComputer) {
  std::vector<TarnwickMenuEntry> entries;
  auto add = [&entries](const char* kind, std::string label, bool enabled = true, bool throughRun = false, bool danger = false,
                        const char* submenu = "") {
    TarnwickMenuEntry e;
    e.kind = kind;
    e.label = std::move(label);
    e.enabled = enabled;
    e.throughRun = throughRun;
    e.danger = danger;
    e.submenu = submenu;
    entries.push_back(std::move(e));
  };
  add("wan-ip", "Get WAN IP");
  if (user.can("manageModules")) add("modules", "Manage Modules");
  if (canWake(record, user, status, thisComputer)) add("wake", "Wake PC");
  if (user.can("updateHost")) add("update", "Update Host");
  if (user.can("shareComputer")) add("share-computer", "Share Computer", true, true, false, "Share");
  if (user.can("shareGroup")) add("share-group", "Share Group", true, true, false, "Share");
  if (jsonTrue(record, "canManageGroups")) add("groups", "Groups", true, true);
  if (!user.endUser()) {
    const bool available = jsonTrue(record, "fileTransferAvailable");
    add("files", available ? "Transfer File" : "Transfer File (update Host first)",
                       status == TarnwickStatus::online && sessionsAllowed(record, user, thisComputer) && available, true);
  }
  if (user.can("renameComputer")) add("rename", "Rename", true, true);
  // The capability makes the entry appear, but it is enabled and marked as dangerous for the admin
  // role alone.
  if (user.can("deleteComputer")) add("delete", "Delete", user.admin(), true, user.admin());
  return entries;
}

}  // namespace tarnwick::app
