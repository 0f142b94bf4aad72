/*
 * Answers the demo's Host management calls from a fleet passed in with the call and from state
 * kept per computer id: wake attempts, dynamic DNS, updates and a single rollout. Nothing runs in
 * the background; GET polls push wake attempts, updates and rollouts one step forward, while a
 * POST stores a new state and shows it unadvanced. A finished update or rollout step is noted in
 * updates_, which installedVersion reads, so it shows up in the other views too. Differences
 * between computers come from their index, which keeps replies repeatable. There is no lock here,
 * so callers must not let calls overlap.
 */
#include "outside/webservice/host_management_service.h"

#include <algorithm>

#include "outside/webservice/replies.h"
#include "outside/webservice/scripted_service.h"

namespace tarnwick::webservice {
namespace {

using Json = nlohmann::ordered_json;
using replies::fail;
using replies::ok;


constexpr const char* kLatest = "2.5.0";
constexpr int kLatestBuild = 250;
// Applies per computer and per wake method.
constexpr std::int64_t kWakeCooldownMs = 60'000;

// A paused computer counts as reachable here, though helperCapable turns it down.
bool reachable(const ManagedComputer& c) { return c.state != "offline"; }

// Derives a repeatable address from the index, masking each product to one byte: index 10 gives
// 70, 130 and 290 & 255 = 34, so 00:1A:2B:46:82:22. The buffer holds 17 characters and the
// terminator. The odd factors keep any 256 consecutive indexes distinct.
std::string mac(int index) {
  char out[18];
  std::snprintf(out, sizeof out, "00:1A:2B:%02X:%02X:%02X", (index * 7) & 255, (index * 13) & 255, (index * 29) & 255);
  return out;
}

Json adapter(int index) {
  return Json{{"address", "192.168.1." + std::to_string(20 + index % 200)}, {"prefix", 24}, {"mac", mac(index)}};
}

// The pointer leads into the caller's vector, so it must not be kept beyond the call. Null means
// the id is not in the fleet.
const ManagedComputer* byId(const std::vector<ManagedComputer>& fleet, const std::string& id) {
  for (const auto& c : fleet)
    if (c.id == id) return &c;
  return nullptr;
}

}  // namespace

bool DemoHostManagement::helperCapable(const ManagedComputer& c) {
  return c.platform == "windows" && (c.state == "online" || c.state == "updating");
}

// A finished update wins over the seeded version. Without one, indexes 2, 8, 14 and so on start
// out on the latest release and the rest on 2.4.1.
std::string DemoHostManagement::installedVersion(const ManagedComputer& c) const {
  auto it = updates_.find(c.id);
  if (it != updates_.end() && it->second.updated) return kLatest;
  return c.index % 6 == 2 ? kLatest : "2.4.1";
}

// Decides who may join a rollout. It is stricter than helperCapable: a computer in state
// "updating" can send wake packets but cannot be chosen here.
bool DemoHostManagement::eligible(const ManagedComputer& c) const {
  return c.platform == "windows" && c.state == "online" && installedVersion(c) != kLatest;
}

Json DemoHostManagement::helperRow(const ManagedComputer& h, bool previousWan) const {
  Json row = Json::object();
  row["id"] = h.id;
  row["name"] = h.siteName;
  row["version"] = installedVersion(h);
  // This flag is about waking and is unrelated to eligible(), which is about updates. Indexes 3, 8
  // and 13 are listed but not eligible.
  row["eligible"] = h.index % 5 != 3;
  row["subnetIndependent"] = h.index % 3 != 0;
  row["previousWanMatch"] = previousWan;
  row["groups"] = Json::array({Json{{"name", h.groupName}}});
  return row;
}

// Builds the view of one wake attempt from its stored status. The senders are worked out again on
// each call, so deliveries follow the fleet as it is now, not as it was when the attempt was made.
Json DemoHostManagement::requestRecord(const WakeRequest& r, const ManagedComputer& target,
                                       const std::vector<ManagedComputer>& fleet) const {
  Json out = Json::object();
  out["status"] = r.status;
  const bool router = r.method == "router";
  if (r.status == "queued") out["message"] = router ? "Waiting for a Host to send through the router." : "Waiting for helper Hosts.";
  else if (r.status == "sending") out["message"] = "Wake packets are being sent.";
  else out["message"] = "Wake packets were sent. Waiting for the PC to check in.";
  Json deliveries = Json::array();
  std::vector<const ManagedComputer*> senders;
  if (router) {
    // A null sender stands for the site router, which has no adapter or subnet fields to report.
    senders.push_back(nullptr);
  } else if (!r.helperIds.empty()) {
    // Chosen helpers that have left the fleet are dropped from the deliveries.
    for (const auto& id : r.helperIds)
      if (const auto* h = byId(fleet, id)) senders.push_back(h);
  } else {
    // With no helpers chosen, the first three capable computers of the target's group send, by the
    // same rule that fills the "helpers" list in wakeOptions.
    for (const auto& h : fleet)
      if (h.id != target.id && h.groupId == target.groupId && helperCapable(h) && senders.size() < 3) senders.push_back(&h);
  }
  for (const auto* h : senders) {
    Json d = Json::object();
    d["name"] = h ? h->siteName : "Site router (port " + std::to_string(r.port) + ")";
    d["status"] = r.status;
    if (h) {
      d["subnetMatch"] = h->index % 2 == 0;
      d["adapters"] = Json::array({adapter(h->index)});
      d["subnetIndependent"] = h->index % 3 != 0;
    }
    Json results = Json::array();
    // Results stay an empty array until the attempt reaches "sent".
    if (r.status == "sent") {
      Json result = Json::object();
      if (h) {
        result["sourceAddress"] = adapter(h->index)["address"];
        result["prefix"] = 24;
      }
      result["mac"] = mac(target.index);
      result["sent"] = true;
      results.push_back(result);
    }
    d["results"] = results;
    deliveries.push_back(d);
  }
  out["deliveries"] = deliveries;
  out["targetAdapters"] = Json::array({adapter(target.index)});
  return out;
}

// Builds the wake page and, when advance is set, moves the computer's attempts on by one step
// first. The GET passes true; the POST passes false so that its reply still shows the new attempt
// as queued.
Json DemoHostManagement::wakeOptions(const ManagedComputer& c, const std::vector<ManagedComputer>& fleet, std::int64_t now,
                                     bool advance) {
  Json helpers = Json::array(), manual = Json::array();
  for (const auto& h : fleet) {
    if (h.id == c.id || !helperCapable(h)) continue;
    // The automatic list takes up to three computers of the same group, while the manual list
    // takes capable computers from the whole fleet.
    if (h.groupId == c.groupId && helpers.size() < 3) helpers.push_back(helperRow(h, h.index % 4 == 0));
    manual.push_back(helperRow(h, false));
  }
  // One eligible automatic helper is enough. A group whose three helpers have indexes 3, 8 and 13
  // is not ready, and the reason text is sent instead of null.
  bool ready = false;
  for (const auto& h : helpers) ready = ready || h["eligible"].get<bool>();
  Json options = Json::object();
  options["online"] = reachable(c);
  options["sameLan"] = Json{{"helpers", helpers},
                            {"manualHelpers", manual},
                            {"manualAllowed", true},
                            {"ready", ready},
                            {"reason", ready ? Json() : Json("No eligible Host was seen on this network recently.")}};
  options["remote"] = Json{{"port", 9}, {"reason", Json()}};
  Json requests = Json::object(), cooldown = Json::object();
  for (auto& [method, r] : wake_[c.id]) {
    // polls is reset after each step, so a threshold of 1 means one step per poll: the first GET
    // after the POST shows "sending", the second "sent". A higher threshold would make each step
    // last longer.
    if (advance && r.status != "sent" && ++r.polls >= 1) {
      r.status = r.status == "queued" ? "sending" : "sent";
      r.polls = 0;
    }
    requests[method] = requestRecord(r, c, fleet);
    // Counts down from the attempt's start whatever its status: 15,000 ms after it, 45,000 remain.
    // The max keeps an old attempt at 0 rather than negative.
    cooldown[method] = std::max<std::int64_t>(0, kWakeCooldownMs - (now - r.at));
  }
  options["requests"] = requests;
  options["cooldownMs"] = cooldown;
  return options;
}

// Walks the sign-in loop and then the two-step change of name. A check before sign-in asks for
// authorization, "authorize" marks it pending, the next check completes the sign-in, and the check
// after that returns a confirmation id for "confirm" to use.
Reply DemoHostManagement::ddnsCall(const ManagedComputer& c, const std::string& op, const Json& body) {
  Ddns& d = ddns_[c.id];
  if (op == "check") {
    std::string name = body.is_object() && body.contains("hostname") && body["hostname"].is_string()
                           ? body["hostname"].get<std::string>()
                           : "";
    if (name.size() > 120) return fail(400, "Enter a shorter hostname.");
    // A missing or non-string hostname also ends up here; index 0 gets "site-1".
    if (name.empty()) name = "site-" + std::to_string(c.index + 1);
    if (!d.signedIn) {
      // Signing in uses up this check: the reply says pending and carries no result for the name,
      // so the client has to check again.
      if (d.authorizePending) {
        d.authorizePending = false;
        d.signedIn = true;
        return ok(Json{{"needsAuthorization", false}, {"pending", true}});
      }
      return ok(Json{{"needsAuthorization", true}, {"pending", false}});
    }
    const std::string suffix = std::string(".") + kDdnsDomain;
    // A name typed with the domain is left alone, so "office" and its full form lead to the same
    // hostname.
    const std::string full = name.ends_with(suffix) ? name : name + suffix;
    // The name is kept on this side, so "confirm" enables the one that was checked and needs just
    // the id. A new check replaces both, which makes an earlier id invalid.
    d.checkedName = full;
    d.confirmationId = ScriptedService::randomUuid();
    // The prefix picks the outcome to test: "taken" exists and is not authorized, "office" exists
    // and is authorized, and other names are free unless the computer already holds them.
    const bool taken = name.starts_with("taken");
    const bool exists = taken || name.starts_with("office") || full == d.hostname;
    Json reply = Json::object();
    reply["needsAuthorization"] = false;
    reply["pending"] = false;
    reply["exists"] = exists;
    reply["authorized"] = !taken;
    reply["hostname"] = full;
    reply["ip"] = exists ? Json("198.51.100.7") : Json();
    reply["confirmationId"] = d.confirmationId;
    return ok(reply);
  }
  if (op == "authorize") {
    d.authorizePending = true;
    return ok(Json{{"authorizeUrl", std::string("https://") + kDdnsDashboard + "/account/tarnwick/authorize?device=" + c.id}});
  }
  if (op == "confirm") {
    const std::string id = body.is_object() && body.contains("confirmationId") && body["confirmationId"].is_string()
                               ? body["confirmationId"].get<std::string>()
                               : "";
    // The stored id is empty before the first check and after a confirm, so a missing id must be
    // refused before the two are compared.
    if (id.empty() || id != d.confirmationId) return fail(409, "This confirmation is no longer valid.");
    d.enabled = true;
    d.hostname = d.checkedName;
    // Makes the confirmation usable once.
    d.confirmationId.clear();
    ++d.revision;
    return ok(Json{{"ok", true}});
  }
  if (op == "disable") {
    // The hostname and the sign-in are kept, so the module list still shows the name and a later
    // check needs no new authorization.
    d.enabled = false;
    ++d.revision;
    return ok(Json{{"ok", true}});
  }
  return fail(404, "Not found.");
}

void DemoHostManagement::patchModuleList(const ManagedComputer& c, Json& list) const {
  if (!list.is_object() || !list.contains("modules") || !list["modules"].is_array()) return;
  // A computer with no record yet gets the defaults, disabled at revision 1, without an entry
  // being added to the map.
  Ddns d;
  if (auto it = ddns_.find(c.id); it != ddns_.end()) d = it->second;
  for (auto& m : list["modules"]) {
    if (!m.is_object() || m.value("id", "") != "ddns-vexmoor") continue;
    m["revision"] = d.revision;
    m["enabled"] = d.enabled;
    m["hostname"] = d.hostname;
    m["available"] = true;
    // Indexes 10, 21, 32 and so on report an incompatible module.
    m["compatible"] = c.index % 11 != 10;
  }
}

std::optional<std::string> DemoHostManagement::updatePhase(const ManagedComputer& c) const {
  // Indexed by Update::stage, so the order must match the stage numbers and the same table in
  // updateView.
  static const char* phases[] = {"queued", "downloading", "ready", "installing", "verifying"};
  auto found = updates_.find(c.id);
  // Stage -1 (never approved) and 5 (done) have no phase; this check also keeps the index within
  // the table.
  if (found == updates_.end() || found->second.stage < 0 || found->second.stage >= 5) return std::nullopt;
  return phases[found->second.stage];
}

Json DemoHostManagement::updateView(const ManagedComputer& c, std::int64_t now, bool advance) {
  static const char* phases[] = {"queued", "downloading", "ready", "installing", "verifying"};
  Update& u = updates_[c.id];
  // Must run before the version is read below, so that the poll which finishes the update already
  // reports it. From approval at stage 0, four polls show downloading, ready, installing and
  // verifying, and the fifth reaches 5 and the new version.
  if (advance && u.stage >= 0 && u.stage < 5 && ++u.stage == 5) u.updated = true;
  const std::string installed = installedVersion(c);
  const bool current = installed == kLatest;
  Json view = Json::object();
  view["installedVersion"] = installed;
  view["online"] = reachable(c);
  view["isCurrent"] = current;
  const Json release = Json{{"build", kLatestBuild}, {"version", kLatest}};
  // Null when there is nothing to install; the POST handler compares the requested build against
  // this field.
  view["available"] = current || c.platform != "windows" ? Json() : release;
  view["latest"] = c.index % 2 == 0 ? Json(Json{{"version", kLatest}}) : Json();
  // Stage 0 is shown under "pending" and stages 1 to 4 under "activity", so at most one of the two
  // is set.
  view["activity"] = u.stage >= 1 && u.stage < 5 ? Json(Json{{"phase", phases[u.stage]}}) : Json();
  view["pending"] = u.stage == 0 ? Json(Json{{"phase", "queued"}}) : Json();
  if (c.state == "updating")
    view["recovery"] = Json{{"changed", now - 60'000}, {"phase", "installing"}, {"fromVersion", "2.4.1"}, {"version", kLatest},
                            {"ready", false}};
  return view;
}

// Routes by method and by the path after the computer's id. An empty result means the call is not
// handled here, which differs from a 404 reply.
std::optional<Reply> DemoHostManagement::deviceCall(const std::string& method, const ManagedComputer& c, const std::string& rest,
                                                    const Json& body, const std::vector<ManagedComputer>& fleet,
                                                    std::int64_t now) {
  const bool get = method == "GET", post = method == "POST";
  if (get && rest == "wake/options") return ok(wakeOptions(c, fleet, now, true));
  if (post && rest == "wake/attempts") {
    const std::string how = body.is_object() && body.contains("method") && body["method"].is_string() ? body["method"].get<std::string>() : "";
    if (how != "helper" && how != "router") return fail(400, "Choose a wake method.");
    if (reachable(c)) return fail(409, "This PC is online.");
    // Filled in locally and stored after the checks pass, so a refused attempt leaves the previous
    // one and its cooldown as they were.
    WakeRequest r;
    r.method = how;
    r.status = "queued";
    r.at = now;
    if (how == "router") {
      if (!body.contains("port") || !body["port"].is_number_integer()) return fail(400, "Enter the router's UDP port.");
      r.port = body["port"].get<int>();
    } else if (body.contains("helperIds")) {
      // Leaving helperIds out is allowed and means automatic helpers; an empty list is an error.
      if (!body["helperIds"].is_array() || body["helperIds"].empty() || body["helperIds"].size() > 100)
        return fail(400, "Choose up to 100 PCs.");
      for (const auto& id : body["helperIds"]) {
        const ManagedComputer* h = id.is_string() ? byId(fleet, id.get<std::string>()) : nullptr;
        // One unknown or incapable helper refuses the whole attempt.
        if (!h || !helperCapable(*h)) return fail(409, "A selected PC is not available.");
        r.helperIds.push_back(h->id);
      }
    }
    auto& latest = wake_[c.id];
    // Looked up per method, so a helper attempt does not hold back a router attempt. A repeat
    // after 59,999 ms gets 429, one after 60,000 ms goes through.
    if (auto it = latest.find(how); it != latest.end() && now - it->second.at < kWakeCooldownMs)
      return fail(429, "Too many recent attempts. Wait one minute.");
    latest[how] = r;
    return ok(wakeOptions(c, fleet, now, false));
  }
  if (get && rest == "wan-ip") {
    Json reply = Json::object();
    // Indexes 5, 11, 17 and so on have no observed address, which is sent as nulls rather than
    // missing keys.
    if (c.index % 6 == 5) {
      reply["ip"] = Json();
      reply["observedAt"] = Json();
    } else {
      reply["ip"] = "203.0.113." + std::to_string(c.index % 200 + 10);
      // Half an hour further back per index: index 3 was seen two hours ago. The cast makes the
      // product 64-bit; as an int it would overflow once index + 1 passed 1193.
      reply["observedAt"] = now - static_cast<std::int64_t>(c.index + 1) * 1'800'000;
    }
    reply["online"] = reachable(c);
    return ok(reply);
  }
  // 13 is the length of "modules/ddns/", leaving just the operation name.
  if (post && rest.starts_with("modules/ddns/")) return ddnsCall(c, rest.substr(13), body);
  if (get && rest == "update") return ok(updateView(c, now, true));
  if (post && rest == "update") {
    if (!body.is_object() || body.value("action", "") != "install" || !body.contains("build") || !body["build"].is_number_integer())
      return fail(400, "Choose a release to install.");
    // Read without advancing, so that approving a release does not itself count as a poll.
    const Json view = updateView(c, now, false);
    if (!view["available"].is_object() || view["available"]["build"] != body["build"]) return fail(409, "This release is not available.");
    updates_[c.id].stage = 0;
    return ok(Json{{"ok", true}});
  }
  return std::nullopt;
}

// Null when no rollout was ever started. deviceIds and itemStatus run in parallel, so they must be
// filled together.
Json DemoHostManagement::rolloutRecord(const std::vector<ManagedComputer>& fleet) const {
  if (!rollout_) return Json();
  Json items = Json::array();
  for (std::size_t i = 0; i < rollout_->deviceIds.size(); ++i) {
    const ManagedComputer* c = byId(fleet, rollout_->deviceIds[i]);
    const std::string status = rollout_->itemStatus[i];
    Json item = Json::object();
    item["name"] = c ? c->siteName : "Removed computer";
    item["status"] = status;
    item["fromVersion"] = "2.4.1";
    item["version"] = kLatest;
    item["message"] = status == "completed" ? "Reported the new version."
                      : status == "updating" ? "Installing the update."
                      : status == "skipped"  ? "Stopped before this Host started."
                                             : "Waiting for its turn.";
    items.push_back(item);
  }
  Json r = Json::object();
  r["id"] = rollout_->id;
  r["status"] = rollout_->status;
  r["message"] = rollout_->status == "running" ? Json("Updating Hosts one at a time.") : Json();
  r["items"] = items;
  return r;
}

// Makes one move per poll, in list order. With two computers the polls give: first updating, first
// completed, second updating, second completed, and on the fifth the rollout itself is completed.
void DemoHostManagement::advanceRollout() {
  if (!rollout_) return;
  auto& r = *rollout_;
  if (r.status == "stopping") {
    for (auto& s : r.itemStatus)
      if (s == "waiting") s = "skipped";
    // An item under way is marked completed on this poll and the rollout stays "stopping";
    // "stopped" follows on the next poll, once none is updating.
    bool updating = false;
    for (auto& s : r.itemStatus)
      if (s == "updating") {
        s = "completed";
        updating = true;
      }
    if (!updating) r.status = "stopped";
    return;
  }
  if (r.status != "running") return;
  for (std::size_t i = 0; i < r.itemStatus.size(); ++i) {
    if (r.itemStatus[i] == "updating") {
      r.itemStatus[i] = "completed";
      // Makes installedVersion report the new release for this computer from now on.
      updates_[r.deviceIds[i]].updated = true;
      return;
    }
    if (r.itemStatus[i] == "waiting") {
      r.itemStatus[i] = "updating";
      return;
    }
  }
  r.status = "completed";
}

Json DemoHostManagement::rolloutView(const std::vector<ManagedComputer>& fleet) const {
  Json devices = Json::array();
  for (const auto& c : fleet) {
    Json d = Json::object();
    d["id"] = c.id;
    d["name"] = c.siteName;
    d["computerName"] = c.pcName;
    d["groups"] = Json::array({Json{{"id", c.groupId}, {"name", c.groupName}}});
    const bool ok = eligible(c);
    d["eligible"] = ok;
    d["installedVersion"] = installedVersion(c);
    d["available"] = ok ? Json(Json{{"version", kLatest}}) : Json();
    // The first matching reason wins, so an offline computer that is not on Windows is reported
    // for its platform.
    d["reason"] = ok                             ? "Ready to update"
                  : c.platform != "windows"      ? "Not a Windows Host"
                  : installedVersion(c) == kLatest ? "Already up to date"
                  : c.state == "offline"         ? "Offline"
                                                 : "Busy or paused";
    devices.push_back(d);
  }
  return Json{{"devices", devices}, {"rollout", rolloutRecord(fleet)}};
}

std::optional<Reply> DemoHostManagement::rolloutCall(const std::string& method, const std::string& path, const Json& body,
                                                     const std::vector<ManagedComputer>& fleet) {
  const std::string base = "/api/admin/host-updates";
  if (path == base && method == "GET") {
    advanceRollout();
    return ok(rolloutView(fleet));
  }
  if (path == base && method == "POST") {
    // A completed or stopped rollout does not block a new one, which then replaces it.
    if (rollout_ && (rollout_->status == "running" || rollout_->status == "stopping"))
      return fail(409, "A rollout is already running.");
    if (!body.is_object() || !body.contains("deviceIds") || !body["deviceIds"].is_array() || body["deviceIds"].empty() ||
        body["deviceIds"].size() > 500)
      return fail(400, "Choose between 1 and 500 Hosts.");
    // Built aside and moved into place at the end, so one refused id leaves the earlier rollout
    // untouched.
    Rollout r;
    r.id = ScriptedService::randomUuid();
    r.status = "running";
    for (const auto& id : body["deviceIds"]) {
      const ManagedComputer* c = id.is_string() ? byId(fleet, id.get<std::string>()) : nullptr;
      if (!c || !eligible(*c)) return fail(409, "A selected Host can no longer be updated. Refresh and try again.");
      r.deviceIds.push_back(c->id);
      r.itemStatus.push_back("waiting");
    }
    rollout_ = std::move(r);
    return ok(Json{{"rollout", rolloutRecord(fleet)}});
  }
  if (method == "POST" && rollout_ && path == base + "/" + rollout_->id + "/stop") {
    // Stopping again, or after the rollout has ended, changes nothing and returns the current
    // record.
    if (rollout_->status == "running") rollout_->status = "stopping";
    return ok(Json{{"rollout", rolloutRecord(fleet)}});
  }
  // Reached for an id other than the current rollout's and for other calls below the base path;
  // paths elsewhere are left to the caller.
  if (path.starts_with(base + "/")) return fail(404, "This rollout is unknown.");
  return std::nullopt;
}

}  // namespace tarnwick::webservice
