// The web service's replies as the console reads them: device records (names, gates, status,
// menus, filter and order), presence, backup-module reports and texts, recovery and update
// records, the admin and group views' records, invites and a Retry-After header. The input
// is one reply; every reader gets the reply itself, each of its members and each element of
// a list, since a hostile service may put any value where a record is expected.
#include <string>
#include <vector>

#include <QCoreApplication>

#include "app/service/tarnwick_api.h"
#include "app/service/tarnwick_token_forms.h"
#include "app/pages/admin/tarnwick_admin.h"
#include "app/pages/admin/tarnwick_admin_parts.h"
#include "app/pages/admin/tarnwick_device_groups.h"
#include "app/pages/admin/tarnwick_group_activity.h"
#include "app/pages/admin/tarnwick_invites.h"
#include "app/pages/technician/tarnwick_device_actions.h"
#include "app/pages/technician/tarnwick_dunmere_discovery.h"
#include "app/pages/technician/tarnwick_dunmere_poll.h"
#include "app/pages/technician/tarnwick_dunmere_texts.h"
#include "app/pages/technician/tarnwick_fleet.h"
#include "app/pages/technician/tarnwick_local_host.h"
#include "app/pages/technician/tarnwick_presence.h"
#include "app/pages/technician/tarnwick_recovery.h"
#include "base/json/strict_json.h"
#include "fuzz/fuzz_input.h"

namespace tarnwick::app {

namespace {

constexpr std::int64_t kNowMs = 1760000000000;

void record(const base::Json& r, const TarnwickUserGates& user, const TarnwickPresence& presence) {
  (void)recordPeerId(r);
  (void)tarnwickComputerName(r);
  (void)hasHostUpdate(r);
  const auto status = presence.status(r);
  (void)tarnwickStatusLabel(r, status);
  (void)TarnwickPresence::onlineAt(r, kNowMs);
  for (bool mine : {false, true}) {
    (void)sessionsAllowed(r, user, mine);
    (void)canConnect(r, user, status, mine, false);
    (void)canWake(r, user, status, mine);
    (void)rowMenuEntries(r, user, status, mine);
  }
  if (auto path = tarnwickDevicePath(r)) {
    const auto segment = path->substr(path->rfind('/') + 1);
    fuzz::check(path->starts_with("/api/devices/") && path->size() > 13 && segment == path->substr(13) && segment != "." &&
                    segment != "..",
                "a device path names one device");
  }
  (void)tarnwickComputerTitle(r, "Computer");
  (void)dunmereDiscoveryReportValid(r);
  (void)dunmereDiscoveryView(r, false, true);
  (void)dunmereDiscoveryDeadline(r);
  (void)dunmereBackupFailureText(r);
  (void)dunmereDetectedFolderSummary(r, "C:\\Backups");
  (void)dunmereLastCheckText(r);
  (void)dunmereSize(r);
  (void)dunmereStamp(r);
  (void)dunmereRequestIdValid(r);
  (void)tarnwickRecoverable(r);
  (void)tarnwickCurrentUpdateRecovery(r, r.is_object() && r.contains("version") ? r["version"] : base::Json(), kNowMs);
  (void)adminSessionSubtitle(r);
  (void)adminTechnicianSubtitle(r);
  if (auto id = tarnwickIdSegment(r))
    fuzz::check(id->find_first_of("/?#") == std::string::npos && *id != "." && *id != "..", "an id is one path segment");
  (void)tarnwickAuditTime(r);
  (void)adminText(r, "name");
  (void)groupActivityTime(r);
  // The group view reads these only from a page whose connections are objects and whose
  // groups list their computers and users.
  if (r.is_object()) (void)groupConnectionSubtitle(r);
  if (r.is_object() && r.contains("computers") && r["computers"].is_array() && r.contains("users") && r["users"].is_array())
    for (const auto& user : r["users"]) (void)groupUserAccess(r, user);
  (void)userMatches(r, "ali");
  (void)inviteDate(r);
  (void)inviteStateLabel(r);
  (void)TarnwickLocalHost::matchesPeer(r, "123456789");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static QCoreApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tarnwickRetryAfter(std::string(text.substr(0, 32)));
  (void)isTokenOfKind(text, "twh_");
  (void)isSessionIdForm(text);
  base::StrictJsonOptions options;
  options.requireObject = false;
  auto reply = base::parseStrict(text, options);
  if (!reply) return 0;
  std::int64_t clock = 0;
  TarnwickPresence presence([&clock] { return clock; }, [] { return kNowMs; });
  presence.received(*reply);
  clock = 1000;
  const base::Json me = reply->is_object() && reply->contains("me") ? (*reply)["me"] : *reply;
  TarnwickUserGates user{&me};
  (void)user.canManageUsers();
  (void)user.can("connect");
  record(*reply, user, presence);
  std::vector<base::Json> devices;
  if (reply->is_structured())
    for (const auto& member : *reply) {
      record(member, user, presence);
      if (member.is_array())
        for (const auto& element : member) {
          record(element, user, presence);
          devices.push_back(element);
        }
    }
  if (reply->is_array()) devices.insert(devices.end(), reply->begin(), reply->end());
  TarnwickFleetFilter filter;
  filter.search = "lab";
  auto rows = filterComputers(devices, filter, presence);
  for (auto key : {TarnwickSortKey::none, TarnwickSortKey::siteName, TarnwickSortKey::status})
    sortComputers(rows, key, key == TarnwickSortKey::status, [&](const base::Json& r) { return presence.status(r); });
  (void)invitePreselectedGroup(devices);
  return 0;
}

}  // namespace tarnwick::app
