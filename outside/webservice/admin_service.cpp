/*
 * Plays the administration side of a demo web service from seeded data: audit log, sessions,
 * technicians, group access, invitations and sharing. install registers the fixed paths with the
 * service's fixture, while route handles paths that carry an id; both check the sign-in before
 * they touch data. Groups and computers belong to DemoService under its data_ lock, and the lists
 * kept here are guarded by mu_ once seeding is done. Code that needs both locks takes data_ first,
 * and new code must keep that order or risk a deadlock.
 */
#include "outside/webservice/admin_service.h"

#include <algorithm>
#include <cstdlib>

#include "outside/webservice/demo_service.h"
#include "outside/webservice/replies.h"

namespace tarnwick::webservice {
namespace {

using Json = nlohmann::ordered_json;
using replies::fail;
using replies::ok;

constexpr std::size_t kAuditPage = 10;
constexpr std::size_t kConnectionPage = 8;
constexpr std::int64_t kMinute = 60'000;

Reply unauthorized() { return Reply::json(401, R"({"error":"unauthorized"})"); }

// "%41+b" becomes "A b". A percent sign without two hex digits after it is kept as it stands.
std::string decoded(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

// Returns the first match. For the query "a&b=1" the key "a" gives an empty text, while a key that
// does not occur gives no value.
std::optional<std::string> queryValue(const std::string& query, const std::string& key) {
  std::size_t from = 0;
  while (from <= query.size()) {
    std::size_t end = query.find('&', from);
    if (end == std::string::npos) end = query.size();
    // Split first and decode afterwards, so an encoded separator stays inside its value: "q=a%26b"
    // gives "a&b" for "q".
    const std::string pair = query.substr(from, end - from);
    const auto eq = pair.find('=');
    if (decoded(pair.substr(0, eq)) == key) return eq == std::string::npos ? std::string() : decoded(pair.substr(eq + 1));
    from = end + 1;
  }
  return std::nullopt;
}

// An empty body reads as an empty object. Malformed JSON gives a discarded value instead of an
// exception, so handlers must test is_object before they look up members.
Json bodyOf(const RecordedRequest& r) { return Json::parse(r.body.empty() ? "{}" : r.body, nullptr, false); }

// "<prefix><id><suffix>" with one non-empty segment as the id (still encoded).
std::optional<std::string> idBetween(const std::string& path, const std::string& prefix, const std::string& suffix) {
  // The length test refuses an empty id and a prefix that overlaps the suffix.
  // "/api/sessions/s1/revoke" yields "s1".
  if (!path.starts_with(prefix) || !path.ends_with(suffix) || path.size() <= prefix.size() + suffix.size()) return std::nullopt;
  std::string id = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
  // Checked before decoding: a literal slash means a deeper path and no match, while an encoded
  // one is part of the id.
  if (id.find('/') != std::string::npos) return std::nullopt;
  return decoded(id);
}

}  // namespace

AdminService::AdminService(DemoService& service) : service_(service) {
  // The data has to exist before install makes the handlers reachable.
  seed();
  install();
}

bool AdminService::signedIn(const RecordedRequest& r) { return service_.userOf(r) != nullptr; }

// Gives the text that saveAccess compares with the client's revision. Code that already holds mu_
// builds the same text itself instead of calling this.
std::string AdminService::accessRevision() const {
  std::lock_guard l(mu_);
  return "access-" + std::to_string(accessRevision_);
}

// Makes the revision held by an open editor stale, so its next save is answered with 409 even
// though no access entry changed.
void AdminService::bumpAccessRevision() {
  std::lock_guard l(mu_);
  ++accessRevision_;
}

// This number appears in the group activity reply only; access saves are not checked against it.
void AdminService::bumpScopeRevision() {
  std::lock_guard l(mu_);
  ++scopeRevision_;
}

// Puts the event at the front, because audit pages through a list that runs from newest to oldest.
// The caller must hold mu_.
void AdminService::note(const std::string& actor, const std::string& event, Json details) {
  events_.insert(events_.begin(), Json{{"time", nowMillis()}, {"actor", actor}, {"event", event}, {"details", std::move(details)}});
}

// Builds the starting data by fixed patterns over the loop index, with times counted back from now
// so that ages look the same whenever the service starts. mu_ is not taken, as this runs from the
// constructor before any handler is registered.
void AdminService::seed() {
  const std::int64_t now = nowMillis();
  static const char* kinds[] = {"login", "connect", "file_transfer", "rename", "share.created", "group.created", "login_failed"};
  std::lock_guard data(service_.data_);
  const auto& computers = service_.computers_;
  for (int i = 0; i < 26; ++i) {
    Json details = Json::object();
    const std::string kind = kinds[i % 7];
    // Every third event has no name, so a client also meets entries that carry just an email
    // address.
    if (i % 3 != 2) details["name"] = i % 2 ? "Toni Technician" : "Dana Admin";
    details["email"] = i % 2 ? "tech@demo.tarnwick.test" : "admin@demo.tarnwick.test";
    // Sign-in events concern no computer. The check for an empty list also guards the modulo below
    // against division by zero.
    if (!computers.empty() && kind != "login" && kind != "login_failed") {
      const auto& c = computers[static_cast<std::size_t>(i) % computers.size()];
      details["site_name"] = c.siteName;
      details["pc_name"] = c.pcName;
    }
    if (kind == "login_failed") details["reason"] = "wrong_password";
    // Events lie 7 minutes apart, the third one 14 minutes and 1.234 seconds back. Growing ages
    // give the newest-first order that audit needs.
    Json e = {{"time", now - i * 7 * kMinute - 1234}, {"actor", i % 2 ? "tech@demo.tarnwick.test" : "admin@demo.tarnwick.test"},
              {"event", kind}, {"details", details}};
    events_.push_back(std::move(e));
  }
  sessions_ = {Json{{"id", "s-7f3a-0001"}, {"name", "Dana Admin"}, {"email", "admin@demo.tarnwick.test"}, {"method", "password"},
                    {"created", now - 42 * kMinute}},
               Json{{"id", "s-7f3a-0002"}, {"name", "Toni Technician"}, {"email", "tech@demo.tarnwick.test"}, {"method", "harrowby"},
                    {"created", now - 190 * kMinute}},
               Json{{"id", "s-7f3a-0003"}, {"name", "Erin Emergency"}, {"email", "erin@demo.tarnwick.test"},
                    {"method", "emergency_mfa"}, {"created", now - 12 * kMinute}}};
  // The two flags are the numbers 0 and 1, not booleans, and route writes the same form when it
  // disables a technician.
  technicians_ = {Json{{"id", "t-0001"}, {"name", "Dana Admin"}, {"email", "admin@demo.tarnwick.test"}, {"disabled", 0},
                       {"emergencyAdministrator", 0}, {"harrowbyId", nullptr}},
                  Json{{"id", "t-0002"}, {"name", "Toni Technician"}, {"email", "tech@demo.tarnwick.test"}, {"disabled", 0},
                       {"emergencyAdministrator", 0}, {"harrowbyId", "hb-51c2e9"}},
                  Json{{"id", "t-0003"}, {"name", "Erin Emergency"}, {"email", "erin@demo.tarnwick.test"}, {"disabled", 0},
                       {"emergencyAdministrator", 1}, {"harrowbyId", nullptr}},
                  Json{{"id", "t-0004"}, {"name", "Finn Former"}, {"email", "finn@demo.tarnwick.test"}, {"disabled", 1},
                       {"emergencyAdministrator", 0}, {"harrowbyId", "hb-0a77d1"}}};
  // Covers the cases saveAccess tells apart: two users who can be edited, one locked with a
  // reason, and one disabled.
  users_ = {{"u-ana", "Ana Field", "ana@demo.tarnwick.test", false, false, ""},
            {"u-ben", "Ben Ortiz", "ben@demo.tarnwick.test", false, false, ""},
            {"u-cara", "Cara Lim", "cara@demo.tarnwick.test", true, false, "Cara is an Admin; Admins always have full access."},
            {"u-dev", "Dev Patel", "dev@demo.tarnwick.test", false, true, ""}};
  // The first computer is open to Ana, Ben and Cara, the second to Cara only, the third to Ana and
  // Cara. Dev gets no entry.
  for (std::size_t i = 0; i < computers.size(); ++i) {
    if (i % 2 == 0) access_.insert({"u-ana", computers[i].id});
    if (i % 3 == 0) access_.insert({"u-ben", computers[i].id});
    access_.insert({"u-cara", computers[i].id});
  }
  static const char* statuses[] = {"ended", "active", "ended", "denied", "ended", "expired"};
  // The test for computers is part of the loop condition, so the modulo never sees an empty list.
  for (int i = 0; i < 20 && !computers.empty(); ++i) {
    const auto& c = computers[static_cast<std::size_t>(i) % computers.size()];
    Json conn = {{"computerName", c.siteName}, {"mode", i % 4 == 1 ? "files" : "desktop"}, {"status", statuses[i % 6]}};
    // Index 3 of each five has no user name; the others alternate between the first two users.
    if (i % 5 != 3) conn["userName"] = users_[static_cast<std::size_t>(i) % 2].name;
    conn["requestedAt"] = now - (i * 23 + 5) * kMinute;
    // The times follow the status cycle: index 3 is "denied" and never started, 0, 2 and 4 are
    // "ended" and get an end time, and "active" and "expired" have a start but no end.
    if (i % 6 != 3) conn["startedAt"] = now - (i * 23 + 4) * kMinute;
    if (i % 6 == 0 || i % 6 == 2 || i % 6 == 4) conn["endedAt"] = now - (i * 23) * kMinute;
    connections_.push_back(std::move(conn));
  }
  const std::string origin = "https://invite.tarnwick.example/i/";
  // An invitation names a group, so without groups the list stays empty. The newest comes first,
  // the order createInvite keeps by inserting at the front.
  if (!service_.groups_.empty()) {
    const std::string group = service_.groups_[0].second;
    invites_ = {Json{{"id", "inv-0003"}, {"url", origin + "Qm9vdHN0cmFwLTM"}, {"status", "pending"}, {"groupName", group},
                     {"createdAt", now - 2 * 60 * kMinute}, {"expiresAt", now + 7 * 24 * 60 * kMinute}},
                Json{{"id", "inv-0002"}, {"url", origin + "Qm9vdHN0cmFwLTI"}, {"status", "installed"}, {"groupName", group},
                     {"createdAt", now - 3 * 24 * 60 * kMinute}, {"expiresAt", now + 4 * 24 * 60 * kMinute},
                     {"installedAt", now - 2 * 24 * 60 * kMinute}, {"computerName", "Reception"}},
                Json{{"id", "inv-0001"}, {"url", origin + "Qm9vdHN0cmFwLTE"}, {"status", "expired"}, {"groupName", group},
                     {"createdAt", now - 40 * 24 * 60 * kMinute}, {"expiresAt", now - 33 * 24 * 60 * kMinute}}};
  }
}

// Pages by time: skips events as new as `before` or newer, then takes up to ten. The 26 seeded
// events come as pages of 10, 10 and 6, and the last one has a null "nextBefore".
Reply AdminService::audit(const RecordedRequest& r) {
  std::lock_guard l(mu_);
  std::optional<std::int64_t> before;
  // Text that is not a number reads as 0, which skips all the events and gives an empty last page.
  if (auto v = queryValue(r.query, "before")) before = std::strtoll(v->c_str(), nullptr, 10);
  Json page = Json::array();
  std::size_t i = 0;
  while (i < events_.size() && before && events_[i]["time"].get<std::int64_t>() >= *before) ++i;
  for (; i < events_.size() && page.size() < kAuditPage; ++i) page.push_back(events_[i]);
  Json reply = {{"events", page}, {"nextBefore", nullptr}};
  // The cursor is the time of the last event sent, and it is given only while older events remain.
  if (i < events_.size() && !page.empty()) reply["nextBefore"] = page.back()["time"];
  return ok(reply);
}

// Reports at most the first two groups with their users' reach, plus one page of connections.
// Unlike in audit, `before` is a position in the list here: 20 connections come as 8, 8 and 4,
// with cursors 8, 16 and null.
Reply AdminService::groupActivity(const RecordedRequest& r) {
  std::lock_guard data(service_.data_);
  std::lock_guard l(mu_);
  Json groups = Json::array();
  for (std::size_t g = 0; g < std::min<std::size_t>(2, service_.groups_.size()); ++g) {
    const auto& [groupId, groupName] = service_.groups_[g];
    Json computers = Json::array();
    std::vector<std::string> ids;
    for (const auto& c : service_.computers_)
      if (c.groupId == groupId) {
        computers.push_back(Json{{"id", c.id}, {"name", c.siteName}});
        ids.push_back(c.id);
      }
    Json users = Json::array();
    for (const auto& u : users_) {
      Json reach = Json::array();
      // Only this group's computers are looked up, so a user is listed under each group with just
      // the part of their access that belongs there.
      for (const auto& id : ids)
        if (access_.count({u.id, id})) reach.push_back(id);
      users.push_back(Json{{"name", u.name}, {"email", u.email}, {"disabled", u.disabled}, {"computerIds", reach}});
    }
    groups.push_back(Json{{"name", groupName}, {"computers", computers}, {"users", users}});
  }
  std::size_t from = 0;
  // Negative values become 0, and a position past the end gives an empty page without a cursor.
  if (auto v = queryValue(r.query, "before")) from = static_cast<std::size_t>(std::max(0ll, std::strtoll(v->c_str(), nullptr, 10)));
  Json page = Json::array();
  std::size_t i = from;
  for (; i < connections_.size() && page.size() < kConnectionPage; ++i) page.push_back(connections_[i]);
  Json reply = {{"groups", groups}, {"connections", page}, {"scopeRevision", "scope-" + std::to_string(scopeRevision_)},
                {"nextBefore", nullptr}};
  if (i < connections_.size()) reply["nextBefore"] = static_cast<std::int64_t>(i);
  return ok(reply);
}

// Takes no lock: the caller holds data_ and mu_ together, so the revision returned belongs to
// exactly the access shown.
AdminService::Json AdminService::accessData() {
  Json groups = Json::array();
  for (const auto& [groupId, groupName] : service_.groups_) {
    Json computers = Json::array();
    std::vector<std::string> ids;
    for (const auto& c : service_.computers_)
      if (c.groupId == groupId) {
        computers.push_back(Json{{"id", c.id}, {"name", c.siteName}, {"computerName", c.pcName}});
        ids.push_back(c.id);
      }
    Json users = Json::array();
    for (const auto& u : users_) {
      Json reach = Json::array();
      for (const auto& id : ids)
        if (access_.count({u.id, id})) reach.push_back(id);
      Json user = {{"id", u.id}, {"name", u.name}, {"email", u.email}, {"computerIds", reach}, {"locked", u.locked},
                   {"lockedReason", u.lockedReason.empty() ? Json(nullptr) : Json(u.lockedReason)}, {"disabled", u.disabled}};
      users.push_back(std::move(user));
    }
    groups.push_back(Json{{"id", groupId}, {"name", groupName}, {"users", users}, {"computers", computers}});
  }
  return Json{{"groups", groups}, {"revision", "access-" + std::to_string(accessRevision_)}};
}

Reply AdminService::saveAccess(const RecordedRequest& r) {
  const Json body = bodyOf(r);
  if (!body.is_object() || !body.contains("changes") || !body["changes"].is_array() || !body.contains("revision"))
    return fail(400, "Invalid access changes.");
  std::lock_guard data(service_.data_);
  std::lock_guard l(mu_);
  // Stops one editor from overwriting another: if two load "access-5" and the first saves, the
  // number becomes 6 and the second, still sending "access-5", gets 409.
  if (body["revision"] != Json("access-" + std::to_string(accessRevision_)))
    return fail(409, "Access changed while you were editing. Close and reopen Manage Users to see the current access.");
  for (const auto& change : body["changes"]) {
    if (!change.is_object() || !change.contains("userId") || !change["userId"].is_string() || !change.contains("computerId") ||
        !change["computerId"].is_string() || !change.contains("allowed") || !change["allowed"].is_boolean())
      return fail(400, "Invalid access changes.");
    const std::pair<std::string, std::string> pair{change["userId"].get<std::string>(), change["computerId"].get<std::string>()};
    auto user = std::find_if(users_.begin(), users_.end(), [&](const AccessUser& u) { return u.id == pair.first; });
    // An unknown user gets the same answer as a locked or disabled one.
    if (user == users_.end() || user->locked || user->disabled) return fail(403, "This user's access cannot be changed here.");
    // access_ holds user and computer pairs, so allowing twice or removing an absent pair changes
    // nothing.
    if (change["allowed"].get<bool>()) access_.insert(pair);
    else access_.erase(pair);
  }
  ++accessRevision_;
  // Group activity shows who can reach what as well, so its revision moves along with the access
  // revision.
  ++scopeRevision_;
  note("admin@demo.tarnwick.test", "access.changed", Json{{"name", "Dana Admin"}, {"reason", std::to_string(body["changes"].size()) + " changes"}});
  return ok(Json{{"revision", "access-" + std::to_string(accessRevision_)}});
}

// Returns ids and names only, in the service's own order. The caller holds data_.
AdminService::Json AdminService::groupsWithCounts() {
  Json list = Json::array();
  for (const auto& [id, name] : service_.groups_) list.push_back(Json{{"id", id}, {"name", name}});
  return list;
}

Reply AdminService::createGroup(const RecordedRequest& r) {
  const Json body = bodyOf(r);
  const Json name = body.is_object() ? body.value("name", Json()) : Json();
  // The limit counts bytes: 100 ASCII letters fit, but only 50 letters of two bytes each. A body
  // that is not an object leaves the name null and ends here, so the member lookups below see an
  // object.
  if (!name.is_string() || name.get<std::string>().empty() || name.get<std::string>().size() > 100) return fail(400, "Enter a group name.");
  if (!body.contains("deviceIds") || !body["deviceIds"].is_array() || body["deviceIds"].size() != 1) return fail(400, "Choose one computer.");
  // Held from the search for duplicates until the group is added, so two requests with the same
  // name cannot both pass. The comparison is exact, including case.
  std::lock_guard data(service_.data_);
  for (const auto& [id, existing] : service_.groups_)
    if (existing == name.get<std::string>()) return fail(409, "A group with this name already exists.");
  const std::string id = ScriptedService::randomUuid();
  service_.groups_.emplace_back(id, name.get<std::string>());
  std::lock_guard l(mu_);
  note("admin@demo.tarnwick.test", "group.created", Json{{"name", "Dana Admin"}, {"reason", name.get<std::string>()}});
  return ok(Json{{"id", id}});
}

Reply AdminService::createInvite(const RecordedRequest& r) {
  const Json body = bodyOf(r);
  const Json group = body.is_object() ? body.value("groupId", Json()) : Json();
  const Json days = body.is_object() ? body.value("validDays", Json()) : Json();
  // The integer test comes first, so 2.5 or the text "7" is refused before the range is read.
  if (!days.is_number_integer() || days.get<int>() < 1 || days.get<int>() > 30) return fail(400, "Choose 1 to 30 days.");
  std::lock_guard data(service_.data_);
  std::string groupName;
  for (const auto& [id, name] : service_.groups_)
    if (group.is_string() && id == group.get<std::string>()) groupName = name;
  // An empty name doubles as the sign that no group matched, which includes a group id that is not
  // text.
  if (groupName.empty()) return fail(404, "This group is no longer available.");
  const std::int64_t now = nowMillis();
  const std::string token = ScriptedService::token("").substr(0, 22);
  // Times are in milliseconds, so 7 days add 604800000 to the creation time.
  Json invite = {{"id", "inv-" + ScriptedService::randomUuid().substr(0, 8)}, {"url", "https://invite.tarnwick.example/i/" + token},
                 {"status", "pending"}, {"groupName", groupName}, {"createdAt", now},
                 {"expiresAt", now + days.get<std::int64_t>() * 24 * 60 * kMinute}};
  std::lock_guard l(mu_);
  invites_.insert(invites_.begin(), invite);
  return ok(Json{{"url", invite["url"]}, {"expiresAt", invite["expiresAt"]}, {"groupName", groupName}});
}

// Describes the computer and the group it belongs to, with the member count and a revision made
// from it, which share expects back as confirmation. If its group is not listed, "groups" is
// empty.
Reply AdminService::sharingComputer(const std::string& id) {
  std::lock_guard data(service_.data_);
  for (const auto& c : service_.computers_) {
    if (c.id != id) continue;
    Json groups = Json::array();
    for (const auto& [groupId, name] : service_.groups_) {
      if (groupId != c.groupId) continue;
      int count = 0;
      // Each comparison adds 1 or 0, so this counts the group's computers, the requested one
      // included.
      for (const auto& other : service_.computers_) count += other.groupId == groupId;
      groups.push_back(Json{{"id", groupId}, {"name", name}, {"count", count}, {"revision", "members-" + std::to_string(count)}});
    }
    return ok(Json{{"computer", Json{{"name", c.siteName}, {"pcName", c.pcName}}}, {"groups", groups}});
  }
  return fail(404, "This computer is no longer available.");
}

// Checks a share request and answers as if it were carried out, but stores nothing: the access
// list and the users stay as they were.
Reply AdminService::share(const RecordedRequest& r) {
  const Json body = bodyOf(r);
  if (!body.is_object() || !body.contains("kind") || !body.contains("targetId")) return fail(400, "Invalid share.");
  const std::string kind = body.value("kind", "");
  if (kind != "computer" && kind != "group") return fail(400, "Invalid share.");
  // A group share must repeat the count and revision the user saw. If 3 was shown and a fourth
  // computer has joined, 4 and "members-4" no longer match and the answer is 409. A missing member
  // reads as null, which never equals a number or text.
  if (kind == "group") {
    const Json confirmation = body.value("confirmation", Json());
    if (!confirmation.is_object()) return fail(400, "Confirm the group you share.");
    std::lock_guard data(service_.data_);
    int count = 0;
    for (const auto& c : service_.computers_) count += body["targetId"].is_string() && c.groupId == body["targetId"].get<std::string>();
    if (confirmation.value("count", Json()) != Json(count) || confirmation.value("revision", Json()) != Json("members-" + std::to_string(count)))
      return fail(409, "This group changed. Close and share it again.");
  }
  // A new user takes precedence: when "newUser" is present, "userId" is not looked at.
  if (body.contains("newUser")) {
    const Json user = body["newUser"];
    if (!user.is_object() || !user.value("email", Json()).is_string()) return fail(400, "Enter a valid email address.");
    const std::string email = user["email"].get<std::string>();
    // An address ending in ".invalid" reports a failed invitation, which lets a client's failure
    // display be tried. No mail is sent here either way.
    Json reply = {{"setupUrl", "https://tarnwick.example/setup-password#" + ScriptedService::token("").substr(0, 32)},
                  {"invitationEmail", Json{{"status", email.ends_with(".invalid") ? "failed" : "sent"}}}};
    return ok(reply);
  }
  if (!body.value("userId", Json()).is_string()) return fail(400, "Select a user.");
  return ok(Json{{"shared", true}});
}

// Gives no value when neither path nor method fits, so the caller can tell that from a 404, which
// here means a known path with an id that does not exist.
std::optional<Reply> AdminService::route(const RecordedRequest& r) {
  const bool post = r.method == "POST";
  if (auto id = post ? idBetween(r.path, "/api/sessions/", "/revoke") : std::nullopt) {
    if (!signedIn(r)) return unauthorized();
    std::lock_guard l(mu_);
    auto it = std::find_if(sessions_.begin(), sessions_.end(), [&](const Json& s) { return s["id"] == *id; });
    if (it == sessions_.end()) return fail(404, "This session has already ended.");
    // Must come before the erase, since it reads the email through the iterator that the erase
    // invalidates.
    note("admin@demo.tarnwick.test", "session.revoked", Json{{"name", "Dana Admin"}, {"email", (*it)["email"]}});
    sessions_.erase(it);
    return ok();
  }
  if (auto id = post ? idBetween(r.path, "/api/technicians/", "/revoke") : std::nullopt) {
    if (!signedIn(r)) return unauthorized();
    const Json body = bodyOf(r);
    if (!body.is_object() || !body.contains("disable") || !body["disable"].is_boolean()) return fail(400, "Invalid request.");
    std::lock_guard l(mu_);
    auto it = std::find_if(technicians_.begin(), technicians_.end(), [&](const Json& t) { return t["id"] == *id; });
    if (it == technicians_.end()) return fail(404, "This technician is no longer available.");
    // False leaves the flag as it is, so this call ends sessions in both cases but never enables a
    // disabled technician.
    if (body["disable"].get<bool>()) (*it)["disabled"] = 1;
    // Sessions carry no technician id, so they are matched by email, and one technician may lose
    // several.
    std::erase_if(sessions_, [&](const Json& s) { return s["email"] == (*it)["email"]; });
    note("admin@demo.tarnwick.test", body["disable"].get<bool>() ? "technician.disabled" : "technician.sessions_revoked",
         Json{{"name", "Dana Admin"}, {"email", (*it)["email"]}});
    return ok();
  }
  if (auto id = post ? idBetween(r.path, "/api/host-invites/", "/revoke") : std::nullopt) {
    if (!signedIn(r)) return unauthorized();
    std::lock_guard l(mu_);
    auto it = std::find_if(invites_.begin(), invites_.end(), [&](const Json& i) { return i["id"] == *id; });
    if (it == invites_.end()) return fail(404, "This invitation link is no longer available.");
    // Installed, expired and already revoked links are refused, so revoking the same link twice
    // gives 409 the second time.
    if ((*it)["status"] != "pending") return fail(409, "Only a link that is not yet installed can be revoked.");
    (*it)["status"] = "revoked";
    return ok();
  }
  // With an empty suffix, everything after the prefix is the id.
  if (auto id = r.method == "GET" ? idBetween(r.path, "/api/sharing/computers/", "") : std::nullopt) {
    if (!signedIn(r)) return unauthorized();
    return sharingComputer(*id);
  }
  return std::nullopt;
}

// Registers handlers that capture this object, so it must stay alive for as long as the fixture
// can call them.
void AdminService::install() {
  auto& f = service_.fixture();
  // Wraps a handler so that the sign-in check runs first. The wrapper keeps its own copy of the
  // handler, as it outlives this function.
  auto guarded = [this](auto handler) {
    return [this, handler](const RecordedRequest& r) -> Reply {
      if (!signedIn(r)) return unauthorized();
      return handler(r);
    };
  };
  f.on("GET", "/api/audit", guarded([this](const RecordedRequest& r) { return audit(r); }));
  f.on("GET", "/api/sessions", guarded([this](const RecordedRequest&) {
         std::lock_guard l(mu_);
         return ok(Json{{"sessions", sessions_}});
       }));
  f.on("GET", "/api/technicians", guarded([this](const RecordedRequest&) {
         std::lock_guard l(mu_);
         return ok(Json{{"technicians", technicians_}});
       }));
  f.on("GET", "/api/group-activity", guarded([this](const RecordedRequest& r) { return groupActivity(r); }));
  f.on("GET", "/api/group-user-access", guarded([this](const RecordedRequest&) {
         // Both locks are taken here because accessData takes none.
         std::lock_guard data(service_.data_);
         std::lock_guard l(mu_);
         return ok(accessData());
       }));
  f.on("POST", "/api/group-user-access", guarded([this](const RecordedRequest& r) { return saveAccess(r); }));
  // Leaves out disabled users but keeps locked ones: of the seeded users, Ana, Ben and Cara are
  // listed. The sharing list further down drops locked users too and shows only Ana and Ben.
  auto users = guarded([this](const RecordedRequest&) {
    std::lock_guard l(mu_);
    Json list = Json::array();
    for (const auto& u : users_)
      if (!u.disabled) list.push_back(Json{{"id", u.id}, {"name", u.name}, {"email", u.email}});
    return ok(Json{{"users", list}});
  });
  f.on("GET", "/api/admin/sharing/users", users);
  f.on("GET", "/api/admin/groups", guarded([this](const RecordedRequest&) {
         std::lock_guard data(service_.data_);
         return ok(Json{{"groups", groupsWithCounts()}});
       }));
  f.on("POST", "/api/admin/groups", guarded([this](const RecordedRequest& r) { return createGroup(r); }));
  f.on("GET", "/api/host-invites", guarded([this](const RecordedRequest&) {
         std::lock_guard l(mu_);
         return ok(Json{{"invites", invites_}});
       }));
  f.on("POST", "/api/host-invites", guarded([this](const RecordedRequest& r) { return createInvite(r); }));
  f.on("GET", "/api/sharing/users", guarded([this](const RecordedRequest& r) {
         const auto kind = queryValue(r.query, "kind");
         const auto target = queryValue(r.query, "targetId");
         // The target is checked for form only; the users returned do not depend on it.
         if (!kind || (*kind != "computer" && *kind != "group") || !target || target->empty()) return fail(400, "Invalid target.");
         std::lock_guard l(mu_);
         Json list = Json::array();
         for (const auto& u : users_)
           if (!u.disabled && !u.locked) list.push_back(Json{{"id", u.id}, {"name", u.name}, {"email", u.email}});
         return ok(Json{{"canSelectExisting", true}, {"users", list}});
       }));
  f.on("POST", "/api/shares", guarded([this](const RecordedRequest& r) { return share(r); }));
}

}  // namespace tarnwick::webservice
