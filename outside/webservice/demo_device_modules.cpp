/*
 * Plays the server side of the Dunmere backup module for a set of demo computers, held in devices_
 * and keyed by device id. Console requests enter through call, which answers the module list and
 * saved settings itself and then splits on the device's real flag. A scripted device moves its
 * actions forward by one step per poll, while a real one gets commands queued by relayedCall,
 * fetched by takeHostCommand and answered through actionReport or folderReport. A device must be
 * seeded before the other methods can find it. Times are milliseconds, passed in as now, so
 * nothing here reads a clock.
 */
#include "outside/webservice/demo_device_modules.h"

#include <algorithm>

#include "outside/webservice/replies.h"
#include "outside/webservice/scripted_service.h"

namespace tarnwick::webservice {
namespace {

using Json = nlohmann::ordered_json;
using replies::fail;
using replies::ok;

constexpr std::int64_t kHour = 3'600'000;
constexpr const char* kBackupFolder = "D:\\EntraPass\\Backup";
// How long a relayed request waits for the real Host to take it: an action well within the
// agent's two hours, a listing within its minute.
constexpr std::int64_t kRelayedActionLifetime = 10 * 60'000;
constexpr std::int64_t kRelayedListingLifetime = 30'000;
// A relayed request is remembered past the console's longest poll (90 minutes of a sync).
constexpr std::int64_t kRelayedRecordLifetime = 100 * 60'000;
// Commands waiting for one computer. When 16 unexpired ones are queued, a new request is refused
// with 429 and the waiting ones stay.
constexpr std::size_t kRelayedCommandLimit = 16;
// Counted separately for actions and for folder requests, and includes answered requests that are
// still remembered.
constexpr std::size_t kRelayedRequestLimit = 64;
// A listing with more names than this is turned down as a whole, not cut to length.
constexpr std::size_t kListedFolderLimit = 200;


Json policy(int daily, int weekly, int monthly) {
  return Json{{"timeZone", "America/Vancouver"}, {"daily", daily}, {"weekly", weekly}, {"monthly", monthly}};
}

// Checks length and characters, not where the dashes stand.
bool validId(const std::string& id) {
  return id.size() == 36 &&
         std::all_of(id.begin(), id.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == '-'; });
}

// Both bounds are inclusive. The key is tested before it is read because body is const, and
// reading a missing key of a const object is undefined. A number written as 3.0 is a float to the
// parser and fails.
bool intIn(const Json& body, const char* key, std::int64_t low, std::int64_t high) {
  return body.contains(key) && body[key].is_number_integer() && body[key].get<std::int64_t>() >= low &&
         body[key].get<std::int64_t>() <= high;
}

// At least one daily backup must be kept, while weekly and monthly may be 0. The time zone can be
// any string; it is not looked up.
bool policyValid(const Json& p) {
  return p.is_object() && p.contains("timeZone") && p["timeZone"].is_string() && intIn(p, "daily", 1, 365) &&
         intIn(p, "weekly", 0, 365) && intIn(p, "monthly", 0, 365);
}

// Builds one backup record that is the same for the same arguments. The name carries the whole
// hours since the epoch, and the id joins n to the device id from its 25th character on, so sets
// of different devices do not collide. The device id must have at least 24 characters, or substr
// throws. For n = 3 the size is 734,003,200 + 3 * 52,428,800 = 891,289,600 bytes.
Json setRecord(const std::string& siteId, const std::string& device, int n, std::int64_t at, bool verified) {
  char name[64];
  std::snprintf(name, sizeof name, "EntraPass_Backup_%lld", static_cast<long long>(at / kHour));
  char id[40];
  std::snprintf(id, sizeof id, "5a6b7c8d-%04d-4000-8000-%s", n, device.substr(24).c_str());
  return Json{{"id", id},           {"site_id", siteId},         {"set_name", name},
              {"backupVersion", "8.10"}, {"backupEdition", "SE"}, {"bytes", 734'003'200 + n * 52'428'800},
              {"state", verified ? "verified" : "uploading"}};
}

}  // namespace

// Registers a scripted device. Without dunmereOn it has settings but no site, and the first save
// creates the site. Seeding an id again replaces the whole entry, including its running actions
// and folder requests.
void DemoDeviceModules::seed(const std::string& deviceId, int index, bool dunmereOn, bool windows, std::int64_t now) {
  Device d;
  d.index = index;
  d.windows = windows;
  // The site id is derived from the device id, so it is known before a site exists and save can
  // use it unchanged.
  d.siteId = "9e8d7c6b-0000-4000-8000-" + deviceId.substr(24);
  d.settings = Json{{"folder", ""}, {"overdueHours", 48}, {"processCheckMinutes", 120}, {"autoStartEntraPass", true}};
  d.status = Json::object();
  if (dunmereOn) {
    d.site = true;
    d.siteRecord = Json{{"id", d.siteId},  {"epoch", 1}, {"revision", 3}, {"enabled", true},
                        {"localPolicy", policy(3, 1, 6)}, {"remotePolicy", policy(3, 1, 1)}};
    const std::int64_t checked = now - 25 * 60'000;
    d.status = Json{{"phase", "ok"},
                    {"folder", kBackupFolder},
                    {"lastBackupAt", now - 26 * kHour},
                    {"localSets", 4},
                    {"localBytes", 3'040'870'400LL},
                    {"backupVersion", "8.10"},
                    {"backupEdition", "SE"},
                    {"entrapassSerialNumbers", Json::array({"KT-4471-0932-EP", "KT-4471-1180-GW"})},
                    {"processState", "running"},
                    {"lastCheckAt", checked},
                    {"lastCheckReceivedAt", checked + 2'000},
                    {"nextCheckAt", checked + 4 * kHour}};
    // These sets are 26, 50 and 74 hours old; the newest agrees with lastBackupAt above.
    for (int n = 0; n < 3; ++n) d.sets.push_back(setRecord(d.siteId, deviceId, n, now - (n * 24 + 26) * kHour, true));
    // The fourth set is two hours old and still uploading, so knowsBackup refuses it until
    // finishSync marks it verified.
    d.sets.push_back(setRecord(d.siteId, deviceId, 3, now - 2 * kHour, false));
    // One Host reports a backup it cannot read, so that the failure texts show.
    if (index % 8 == 5) {
      // Applies to indexes 5, 13, 21 and so on. The error stays until a sync completes, because
      // finishSync resets the phase and removes the detail.
      d.status["phase"] = "error";
      d.status["detail"] = "backup-format-unsupported";
    }
  }
  devices_[deviceId] = std::move(d);
}

// Registers a computer whose answers come from an actual Host. Its site exists and is enabled from
// the start at revision 1, and its status stays empty until the Host reports or the settings are
// saved.
void DemoDeviceModules::seedHost(const std::string& deviceId, int index, const std::string& folder, std::int64_t) {
  Device d;
  d.index = index;
  d.siteId = "9e8d7c6b-0000-4000-8000-" + deviceId.substr(24);
  d.settings = Json{{"folder", folder}, {"overdueHours", 48}, {"processCheckMinutes", 15}, {"autoStartEntraPass", true}};
  d.status = Json::object();
  d.site = true;
  // Sends this device's actions and folder requests through relayedCall instead of the scripted
  // steps.
  d.real = true;
  d.siteRecord = Json{{"id", d.siteId}, {"epoch", 1}, {"revision", 1}, {"enabled", true},
                      {"localPolicy", policy(3, 1, 6)}, {"remotePolicy", policy(3, 1, 1)}};
  devices_[deviceId] = std::move(d);
}

// Builds the configuration a Host reads. An unknown device or one without a site gets an empty
// module list, whereas a disabled site is still listed with enabled false so that the Host can
// learn of it.
Json DemoDeviceModules::hostModules(const std::string& deviceId, std::int64_t now) {
  Json modules = Json::array();
  auto it = devices_.find(deviceId);
  if (it != devices_.end() && it->second.site) {
    Device& d = it->second;
    // Reading the configuration is what ends the pending state that save sets, so this method
    // changes the device and should not be called just to look.
    d.status.erase("configurationPending");
    modules.push_back(Json{{"id", "dunmere"},
                           {"siteId", d.siteId},
                           {"epoch", d.siteRecord["epoch"]},
                           {"revision", d.siteRecord["revision"]},
                           {"enabled", d.siteRecord.value("enabled", false)},
                           // Storage is ready, or the Host would stop its check before it
                           // looks at its folder; the uploads it offers are declined below.
                           {"uploadAvailable", true},
                           {"localPolicy", d.siteRecord["localPolicy"]},
                           {"remotePolicy", d.siteRecord["remotePolicy"]},
                           {"settings", d.settings}});
  }
  return Json{{"serverNow", now}, {"modules", modules}};
}

// Builds the message that tells a Host to read its configuration again. It returns null when there
// is no enabled site. The message does not pass through the command queue, carries the site id as
// its id, and lapses after 30 seconds.
Json DemoDeviceModules::configurationWake(const std::string& deviceId, std::int64_t now) const {
  auto it = devices_.find(deviceId);
  if (it == devices_.end() || !it->second.site || !it->second.siteRecord.value("enabled", false)) return Json();
  const Device& d = it->second;
  return Json{{"kind", "sync-configuration"}, {"id", d.siteId},       {"siteId", d.siteId}, {"epoch", d.siteRecord["epoch"]},
              {"revision", d.siteRecord["revision"]}, {"serverTime", now}, {"expires", now + 30000}};
}

// Answers a Host's offer of backups with an empty list of names, which declines them all. The
// revision is echoed from the request, or null if it had none, and a wrong site or epoch gives a
// null result.
Json DemoDeviceModules::uploadSelection(const std::string& deviceId, const Json& body) const {
  auto it = devices_.find(deviceId);
  if (it == devices_.end() || !it->second.site || !body.is_object()) return Json();
  const Device& d = it->second;
  if (body.value("siteId", "") != d.siteId || !body.contains("epoch") || body["epoch"] != d.siteRecord["epoch"]) return Json();
  return Json{{"siteId", d.siteId}, {"epoch", d.siteRecord["epoch"]}, {"revision", body.value("revision", Json())}, {"names", Json::array()}};
}

// Merges a Host's report into the status shown on the console. Only the listed keys are taken, and
// a key missing from the report keeps its former value. The two kinds have separate keys, so a
// process report cannot overwrite backup facts.
void DemoDeviceModules::hostReport(const std::string& deviceId, const std::string& kind, const Json& body, std::int64_t now) {
  auto it = devices_.find(deviceId);
  if (it == devices_.end() || !it->second.site || !body.is_object()) return;
  Device& d = it->second;
  // A report for another site or another epoch is dropped without a trace in the status.
  if (body.value("siteId", "") != d.siteId || !body.contains("epoch") || body["epoch"] != d.siteRecord["epoch"]) return;
  static const char* const statusKeys[] = {"phase", "folder", "lastBackupAt", "localSets", "localBytes", "backupVersion", "backupEdition",
                                           "entrapassSerialNumbers"};
  static const char* const processKeys[] = {"processState", "processLastCheckAt", "processNextCheckAt"};
  if (kind == "status")
    for (const char* key : statusKeys)
      if (body.contains(key)) d.status[key] = body[key];
  if (kind == "process")
    for (const char* key : processKeys)
      if (body.contains(key)) d.status[key] = body[key];
  // This is the time of arrival by the caller's clock, not a time the Host claims.
  if (kind == "status" || kind == "process") d.status["lastCheckReceivedAt"] = now;
}

// Hands out the oldest waiting command and removes it, so a command is delivered once and is not
// sent again if the Host loses it. Returns null for a scripted or unknown device or an empty
// queue.
Json DemoDeviceModules::takeHostCommand(const std::string& deviceId, std::int64_t now) {
  auto it = devices_.find(deviceId);
  if (it == devices_.end() || !it->second.real) return Json();
  auto& commands = it->second.commands;
  // Lapsed commands go first, so the Host never starts one too late. A listing queued at 1,000
  // expires at 31,000 and is already dropped when now is 31,000.
  std::erase_if(commands, [now](const Json& c) { return c["expires"].get<std::int64_t>() <= now; });
  if (commands.empty()) return Json();
  Json command = std::move(commands.front());
  commands.erase(commands.begin());
  // Stamped at delivery, so the Host can compare it with expires however long the command waited.
  command["serverTime"] = now;
  const std::string id = command["id"];
  // The id belongs to either an action or a folder request. Marking it delivered is what lets
  // actionReport or folderReport accept the answer later.
  if (auto a = it->second.actions.find(id); a != it->second.actions.end()) a->second.delivered = true;
  if (auto f = it->second.relayedFolders.find(id); f != it->second.relayedFolders.end()) f->second.delivered = true;
  return command;
}

// Stores a Host's progress on an action for the console's next poll. Each accepted report replaces
// the previous one whole, so fields from earlier reports do not linger.
void DemoDeviceModules::actionReport(const std::string& deviceId, const Json& body, std::int64_t now) {
  auto it = devices_.find(deviceId);
  if (it == devices_.end() || !it->second.real || !body.is_object()) return;
  const auto id = body.find("requestId");
  const auto phase = body.find("phase");
  if (id == body.end() || !id->is_string() || phase == body.end() || !phase->is_string()) return;
  // Only requests this Host was handed: a report cannot reach another computer's request.
  auto a = it->second.actions.find(id->get<std::string>());
  if (a == it->second.actions.end() || !a->second.relayed || !a->second.delivered) return;
  Json report = body;
  report.erase("requestId");
  const std::string p = phase->get<std::string>();
  // Derived here from the phase, overriding any pending value in the report: the console keeps
  // polling until the phase is complete or error.
  report["pending"] = p != "complete" && p != "error";
  if (p == "complete" && !report.contains("completedAt")) report["completedAt"] = now;
  a->second.report = std::move(report);
}

// Stores the folder names a Host found. The first answer stands: once listing is no longer null,
// later reports for the same request are ignored.
void DemoDeviceModules::folderReport(const std::string& deviceId, const Json& body) {
  auto it = devices_.find(deviceId);
  if (it == devices_.end() || !it->second.real || !body.is_object()) return;
  const auto id = body.find("requestId");
  if (id == body.end() || !id->is_string()) return;
  auto f = it->second.relayedFolders.find(id->get<std::string>());
  if (f == it->second.relayedFolders.end() || !f->second.delivered || !f->second.listing.is_null()) return;
  Json folders = Json::array();
  bool valid = body.contains("folders") && body["folders"].is_array() && body["folders"].size() <= kListedFolderLimit;
  if (valid)
    for (const auto& name : body["folders"]) {
      // One name that is not a string spoils the whole listing, so the console is not shown a
      // partial one as if it were complete.
      if (!name.is_string()) valid = false;
      else folders.push_back(name);
    }
  // A Host must send an empty error string to report success. A missing error, or one of another
  // type, counts as a failure.
  const std::string error = body.contains("error") && body["error"].is_string() ? body["error"].get<std::string>() : "unavailable";
  const bool truncated = body.contains("truncated") && body["truncated"].is_boolean() && body["truncated"].get<bool>();
  // All failures look alike to the console; the Host's own error text is not passed on.
  if (!valid || !error.empty()) f->second.listing = Json{{"pending", false}, {"folders", Json::array()}, {"error", "unavailable"}, {"truncated", false}};
  else f->second.listing = Json{{"pending", false}, {"folders", folders}, {"error", ""}, {"truncated", truncated}};
}

// Answers action and folder requests for a real device by queueing commands and reading back what
// the Host reported. Returns nothing for a path or method it does not handle, which call turns
// into a 404.
std::optional<Reply> DemoDeviceModules::relayedCall(Device& d, const std::string& method, const std::string& rest, const Json& body,
                                                    std::int64_t now) {
  const bool get = method == "GET", post = method == "POST";
  // Adds a command under a new id, which doubles as the requestId given to the console. Expired
  // commands are removed before counting, so a Host that stays away does not block the queue for
  // good.
  const auto queue = [&](Json command) -> std::optional<std::string> {
    std::erase_if(d.commands, [now](const Json& c) { return c["expires"].get<std::int64_t>() <= now; });
    if (d.commands.size() >= kRelayedCommandLimit) return std::nullopt;
    const std::string id = ScriptedService::randomUuid();
    command["id"] = id;
    command["createdAt"] = now;
    d.commands.push_back(std::move(command));
    return id;
  };
  // Drops old records and tells whether there is room for one more. An action made at minute 0
  // expires at minute 10 and is forgotten at minute 110. It runs before queue, so a refusal here
  // leaves no command without a record.
  const auto forgetOld = [now](auto& requests) {
    std::erase_if(requests, [now](const auto& entry) { return entry.second.expires + kRelayedRecordLifetime <= now; });
    return requests.size() < kRelayedRequestLimit;
  };
  if (post && rest == "modules/dunmere/actions") {
    const std::string kind = body.is_object() ? body.value("kind", "") : "";
    if (kind != "sync" && kind != "discover") return fail(400, "Choose sync or discover.");
    if (!d.site && kind == "sync") return fail(409, "Save the Dunmere settings first.");
    const Json path = body.is_object() && body.contains("path") && body["path"].is_string() ? body["path"] : Json("");
    if (!forgetOld(d.actions)) return fail(429, "Too many requests for this computer. Try again later.");
    const std::int64_t expires = now + kRelayedActionLifetime;
    auto id = queue(Json{{"kind", kind}, {"siteId", d.siteId}, {"epoch", d.siteRecord.value("epoch", Json(1))},
                         {"revision", d.siteRecord.value("revision", Json(0))}, {"path", kind == "discover" ? path : Json("")},
                         {"expires", expires}});
    if (!id) return fail(429, "Too many requests for this computer. Try again later.");
    Action a;
    a.kind = kind;
    a.relayed = true;
    a.expires = expires;
    // Recorded only after queueing succeeded, under the command's id, so that takeHostCommand can
    // find it.
    d.actions[*id] = std::move(a);
    return ok(Json{{"requestId", *id}});
  }
  const std::string actions = "modules/dunmere/actions/";
  if (get && rest.starts_with(actions)) {
    auto a = d.actions.find(rest.substr(actions.size()));
    if (a == d.actions.end()) return fail(404, "This request is unknown.");
    // No report yet. Once the Host has taken the action it stays queued here even past its expiry,
    // since the work may still be running.
    if (a->second.report.is_null()) {
      // The Host never came for it: nothing will happen.
      if (!a->second.delivered && a->second.expires <= now) return fail(410, "This request expired before the computer took it.");
      return ok(Json{{"phase", "queued"}, {"pending", true}, {"observedAt", now}});
    }
    // A copy, so that observedAt is fresh for each poll and not kept in the stored report.
    Json r = a->second.report;
    r["observedAt"] = now;
    return ok(r);
  }
  if (post && rest == "modules/dunmere/folders") {
    const Json path = body.is_object() && body.contains("path") && body["path"].is_string() ? body["path"] : Json("");
    if (!forgetOld(d.relayedFolders)) return fail(429, "Too many requests for this computer. Try again later.");
    const std::int64_t expires = now + kRelayedListingLifetime;
    auto id = queue(Json{{"kind", ""}, {"path", path}, {"expires", expires}});
    if (!id) return fail(429, "Too many requests for this computer. Try again later.");
    // Not delivered yet, and the null listing means no answer has come.
    d.relayedFolders[*id] = FolderRequest{false, expires, Json()};
    return ok(Json{{"requestId", *id}});
  }
  const std::string folders = "modules/dunmere/folders/";
  if (get && rest.starts_with(folders)) {
    auto f = d.relayedFolders.find(rest.substr(folders.size()));
    if (f == d.relayedFolders.end()) return fail(404, "This folder request is unknown.");
    // Tested before the expiry, so a listing that arrives late is still shown to a console that
    // polls again.
    if (!f->second.listing.is_null()) return ok(f->second.listing);
    // A listing the Host has not sent by the time its command lapsed will not come.
    if (f->second.expires <= now) return ok(Json{{"pending", false}, {"folders", Json::array()}, {"error", "unavailable"}, {"truncated", false}});
    return ok(Json{{"pending", true}});
  }
  return std::nullopt;
}

bool DemoDeviceModules::enabled(const std::string& deviceId) const {
  auto it = devices_.find(deviceId);
  return it != devices_.end() && it->second.site && it->second.siteRecord.value("enabled", false);
}

// Tells whether a backup can be offered: it must belong to the given site and be verified. All
// devices are searched, as the caller has no device id.
bool DemoDeviceModules::knowsBackup(const std::string& siteId, const std::string& backupId) const {
  for (const auto& [id, d] : devices_)
    for (const auto& set : d.sets)
      if (set["site_id"] == siteId && set["id"] == backupId && set["state"] == "verified") return true;
  return false;
}

// Builds the console's view of a device's modules. The site is null until settings have been saved
// or seeded, and that is how the console can tell an unconfigured computer.
Json DemoDeviceModules::moduleList(const Device& d, std::int64_t now) const {
  Json dunmere = Json::object();
  dunmere["id"] = "dunmere";
  dunmere["name"] = "Dunmere Cloud Backups";
  dunmere["site"] = d.site ? d.siteRecord : Json();
  dunmere["settings"] = d.settings;
  Json status = d.status;
  // Added to the copy, and only when there is a status, so an empty status stays empty.
  if (!status.empty()) status["observedAt"] = now;
  dunmere["status"] = status;
  dunmere["sets"] = d.sets;
  dunmere["configured"] = d.site;
  dunmere["supported"] = d.windows;
  // An older Host here and there, so that the update offer shows.
  const bool old = d.index % 12 == 9;
  dunmere["compatible"] = !old;
  dunmere["interactiveSupported"] = !old;
  dunmere["folderBrowsingSupported"] = !old;
  dunmere["hostVersion"] = old ? "0.3.2" : "2.4.1";
  dunmere["minimumHostVersion"] = "0.3.9";
  dunmere["deletionEnabled"] = false;
  Json ddns = {{"id", "ddns-vexmoor"}, {"name", "Dynamic DNS"}, {"revision", 1}, {"configured", false}, {"supported", true}};
  return Json{{"modules", Json::array({dunmere, ddns})}};
}

// Validates the whole body before changing anything, so a refused save leaves the device as it
// was. It serves scripted and real devices alike.
Reply DemoDeviceModules::save(Device& d, const Json& body, std::int64_t now) {
  if (!body.is_object() || !intIn(body, "revision", 0, INT32_MAX) || !body.contains("enabled") || !body["enabled"].is_boolean() ||
      !body.contains("folder") || !body["folder"].is_string() || !intIn(body, "overdueHours", 1, 8760) ||
      !intIn(body, "processCheckMinutes", 15, 1440) || !body.contains("autoStartEntraPass") ||
      !body["autoStartEntraPass"].is_boolean() || !body.contains("localPolicy") || !policyValid(body["localPolicy"]) ||
      !body.contains("remotePolicy") || !policyValid(body["remotePolicy"]))
    return fail(400, "The settings are not valid.");
  // The console must send the revision it last read, or 0 when there is no site. With revision 3
  // stored, a save sending 3 makes it 4, and a second save still sending 3 gets 409 instead of
  // overwriting the first.
  const std::int64_t revision = d.site ? d.siteRecord["revision"].get<std::int64_t>() : 0;
  if (body["revision"].get<std::int64_t>() != revision) return fail(409, "The settings changed. Refresh and try again.");
  if (!d.site) {
    d.site = true;
    d.siteRecord = Json{{"id", d.siteId}, {"epoch", 1}, {"revision", 0}};
  }
  d.siteRecord["revision"] = revision + 1;
  d.siteRecord["enabled"] = body["enabled"];
  d.siteRecord["localPolicy"] = body["localPolicy"];
  d.siteRecord["remotePolicy"] = body["remotePolicy"];
  for (const char* key : {"folder", "overdueHours", "processCheckMinutes", "autoStartEntraPass"}) d.settings[key] = body[key];
  // Disabling stores the settings but leaves the last known status in place.
  if (body["enabled"].get<bool>()) {
    // The Host checks the new settings at its next configuration read.
    d.status["configurationPending"] = true;
    // A real Host says for itself what it found and when it checks next.
    if (d.real) return ok(Json{{"ok", true}});
    // A named folder shows at once. With none named, the folder already known is kept, and the
    // default fills in only if there was none.
    if (!body["folder"].get<std::string>().empty()) d.status["folder"] = body["folder"];
    else if (!d.status.contains("folder")) d.status["folder"] = kBackupFolder;
    d.status.erase("discovery");
    d.status["nextCheckAt"] = now + 60'000;
  }
  return ok(Json{{"ok", true}});
}

// Brings a scripted device to the state after a good sync: errors cleared, the next check in four
// hours and all sets verified, so knowsBackup accepts them from then on.
void DemoDeviceModules::finishSync(Device& d, std::int64_t now) {
  d.status.erase("configurationPending");
  d.status.erase("detail");
  d.status["phase"] = "ok";
  d.status["lastCheckAt"] = now;
  d.status["lastCheckReceivedAt"] = now;
  d.status["nextCheckAt"] = now + 4 * kHour;
  for (auto& set : d.sets) set["state"] = "verified";
}

// Advances a scripted action by one step per poll, whatever time has passed, so the console's
// polling rate sets the speed.
Reply DemoDeviceModules::actionState(Device& d, Action& a, std::int64_t now) {
  const int n = a.polls++;
  Json r = Json::object();
  r["observedAt"] = now;
  if (a.kind == "sync") {
    static const char* phases[] = {"queued", "checking", "comparing", "preparing", "uploading", "uploading",
                                   "uploading", "uploading", "verifying"};
    constexpr int steps = sizeof phases / sizeof *phases;
    // Polls 0 to 8 walk through the nine phases and the tenth completes. Further polls complete
    // again with a new completedAt.
    if (n < steps) {
      r["phase"] = phases[n];
      r["pending"] = true;
      if (std::string(phases[n]) == "uploading") {
        // Uploading covers n = 4 to 7, so received runs from 183,500,800 to 4 * 183,500,800 =
        // 734,003,200, which is exactly the total.
        r["received"] = (n - 3) * 183'500'800LL;
        r["total"] = 734'003'200LL;
      }
      return ok(r);
    }
    finishSync(d, now);
    r["phase"] = "complete";
    r["pending"] = false;
    r["outcome"] = "uploaded";
    r["completedAt"] = now;
    return ok(r);
  }
  // A discover: a named folder is checked at once; a search reports its counts as it goes.
  const std::int64_t revision = d.site ? d.siteRecord["revision"].get<std::int64_t>() : 1;
  if (!a.path.empty()) {
    if (n < 1) return ok(Json{{"phase", "checking"}, {"pending", true}, {"observedAt", now}});
    r["phase"] = "complete";
    r["pending"] = false;
    r["folder"] = a.path;
    r["count"] = 3;
    r["localBytes"] = 2'202'009'600LL;
    r["backupVersion"] = "8.10";
    r["backupEdition"] = "SE";
    r["lastBackupAt"] = now - 5 * kHour;
    return ok(r);
  }
  // The first poll reports 240 directories and no candidates, the second 480 with one or two, and
  // the fourth and last 960.
  Json discovery = {{"version", 1}, {"searchRevision", std::max<std::int64_t>(revision, 1)}, {"observedAt", now},
                    {"directoriesChecked", 240 * (n + 1)}, {"candidateCount", n >= 1 ? (d.index % 3 == 0 ? 2 : 1) : 0},
                    {"reasons", Json::array()}};
  if (n < 3) {
    discovery["state"] = "searching";
    r["phase"] = "checking";
    r["pending"] = true;
    r["discovery"] = discovery;
    return ok(r);
  }
  discovery["state"] = "complete";
  discovery["retryAt"] = now + 24 * kHour;
  r["phase"] = "complete";
  r["pending"] = false;
  r["discovery"] = discovery;
  // The same test as for candidateCount above, so the count agrees with the folders returned. With
  // two folders no single folder is set, which leaves the choice to the user.
  if (d.index % 3 == 0) {
    r["outcome"] = "multiple-folders";
    r["folders"] = Json::array({kBackupFolder, "E:\\Archive\\EntraPass"});
    r["searchIncomplete"] = false;
    r["folderDetails"] = Json::array(
        {Json{{"path", kBackupFolder}, {"available", true}, {"itemCount", 1'284}, {"complete", true}, {"newestItemAt", now - 26 * kHour}},
         Json{{"path", "E:\\Archive\\EntraPass"}, {"available", true}, {"itemCount", 5'210}, {"complete", false},
              {"newestItemAt", now - 400 * kHour}}});
  } else {
    r["folder"] = kBackupFolder;
  }
  return ok(r);
}

// Looks up a fixed folder tree by exact path. A known folder without subfolders gives an empty
// list with no error, while an unknown path gives an error.
Json DemoDeviceModules::listing(const std::string& path) const {
  static const std::map<std::string, std::vector<std::string>> tree = {
      {"", {"C:\\", "D:\\"}},
      {"C:\\", {"C:\\Program Files", "C:\\ProgramData", "C:\\Users"}},
      {"C:\\Users", {"C:\\Users\\Public"}},
      {"D:\\", {"D:\\EntraPass", "D:\\Shares"}},
      {"D:\\EntraPass", {"D:\\EntraPass\\Backup", "D:\\EntraPass\\Logs"}},
      {"D:\\EntraPass\\Backup", {}},
      {"D:\\Shares", {}}};
  auto it = tree.find(path);
  if (it == tree.end()) return Json{{"pending", false}, {"folders", Json::array()}, {"error", "unavailable"}, {"truncated", false}};
  return Json{{"pending", false}, {"folders", it->second}, {"error", ""}, {"truncated", false}};
}

// Entry point for the console's module requests. It returns nothing for paths outside this module,
// so the caller can try elsewhere; within it, an unknown device or path is a 404.
std::optional<Reply> DemoDeviceModules::call(const std::string& method, const std::string& deviceId, const std::string& rest,
                                             const Json& body, std::int64_t now) {
  if (rest != "modules" && !rest.starts_with("modules/dunmere")) return std::nullopt;
  auto it = devices_.find(deviceId);
  if (it == devices_.end()) return fail(404, "This computer is no longer available.");
  Device& d = it->second;
  const bool get = method == "GET", post = method == "POST";
  if (get && rest == "modules") return ok(moduleList(d, now));
  if (post && rest == "modules/dunmere") return save(d, body, now);
  // Placed after the module list and save, which both kinds of device share, and before the
  // scripted steps, which a real device must not reach.
  if (d.real) {
    if (auto relayed = relayedCall(d, method, rest, body, now)) return relayed;
    return fail(404, "Not found.");
  }
  if (post && rest == "modules/dunmere/actions") {
    const std::string kind = body.is_object() ? body.value("kind", "") : "";
    if (kind != "sync" && kind != "discover") return fail(400, "Choose sync or discover.");
    if (!d.site && kind == "sync") return fail(409, "Save the Dunmere settings first.");
    const std::string id = ScriptedService::randomUuid();
    Action a;
    a.kind = kind;
    // The kind passed its check, so body is known to be an object here.
    a.path = body.value("path", "");
    d.actions[id] = std::move(a);
    return ok(Json{{"requestId", id}});
  }
  const std::string actions = "modules/dunmere/actions/";
  if (get && rest.starts_with(actions)) {
    auto a = d.actions.find(rest.substr(actions.size()));
    if (a == d.actions.end()) return fail(404, "This request is unknown.");
    return actionState(d, a->second, now);
  }
  if (post && rest == "modules/dunmere/folders") {
    const std::string id = ScriptedService::randomUuid();
    // The poll count and the path are kept in two maps under the same id; both must be set for the
    // poll below to work.
    d.folderPolls[id] = 0;
    d.folderPaths[id] = body.is_object() ? body.value("path", "") : "";
    return ok(Json{{"requestId", id}});
  }
  const std::string folders = "modules/dunmere/folders/";
  if (get && rest.starts_with(folders)) {
    const std::string id = rest.substr(folders.size());
    auto f = d.folderPolls.find(id);
    if (!validId(id) || f == d.folderPolls.end()) return fail(404, "This folder request is unknown.");
    // The first poll is pending and later ones return the listing, so the console's waiting state
    // is seen.
    if (f->second++ < 1) return ok(Json{{"pending", true}});
    return ok(listing(d.folderPaths[id]));
  }
  return fail(404, "Not found.");
}

}  // namespace tarnwick::webservice
