/*
 * Answers the backup module's calls on a test fixture from state held in memory. The constructor
 * binds the routes, the setters shape what later replies contain, and one mutex guards the
 * configuration, the upload settings and the backup records. A backup starts as a candidate keyed
 * by its archive hash, is answered as pending with upload details, and turns verified once a
 * complete call names its id. The selection and retention replies are built from the request alone
 * and change no state.
 */
#include "outside/webservice/dunmere_service.h"

#include <chrono>

namespace tarnwick::webservice {
namespace {

using nlohmann::json;

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Parsing runs with exceptions off, so a malformed body or one that is not an object reads as an
// empty object, and handlers see missing fields instead of a throw.
json bodyOf(const RecordedRequest& r) {
  auto j = json::parse(r.body, nullptr, false);
  return j.is_object() ? j : json::object();
}

Reply ok(const json& j) { return Reply::json(200, j.dump()); }

std::string text(const json& j, const char* key) { return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : ""; }

}  // namespace

// The handlers capture this, so the service must outlive the fixture's use of these routes.
DunmereService::DunmereService(Fixture& fixture) : fixture_(fixture) {
  fixture_.on("GET", kModulesPath, [this](const RecordedRequest&) { return modules(); });
  fixture_.on("POST", std::string(kDunmerePath) + "candidates", [this](const RecordedRequest& r) { return candidate(r); });
  fixture_.on("POST", std::string(kDunmerePath) + "complete", [this](const RecordedRequest& r) { return complete(r); });
  fixture_.on("POST", std::string(kDunmerePath) + "upload-selection", [this](const RecordedRequest& r) { return selection(r); });
  fixture_.on("POST", std::string(kDunmerePath) + "retention-inventory", [this](const RecordedRequest& r) { return retention(r); });
  for (const char* report : {"activity", "checks", "status", "actions", "process"})
    fixture_.reply("POST", std::string(kDunmerePath) + report, Reply::json(200, "{}"));
}

// Anything but an object is stored as an empty one, because modules() adds string keys to its
// copy.
void DunmereService::setConfiguration(json top) {
  std::lock_guard lock(mu_);
  top_ = top.is_object() ? std::move(top) : json::object();
}

// A value that is not an object, such as null, makes modules() add no entry.
void DunmereService::setModule(json module) {
  std::lock_guard lock(mu_);
  if (module.is_object()) module["id"] = "dunmere";
  module_ = std::move(module);
}

void DunmereService::setUploadUrl(UploadUrl url) {
  std::lock_guard lock(mu_);
  uploadUrl_ = std::move(url);
}

void DunmereService::setUploadHeaders(std::map<std::string, std::string> headers) {
  std::lock_guard lock(mu_);
  uploadHeaders_ = std::move(headers);
}

std::vector<StoredBackup> DunmereService::backups() const {
  std::lock_guard lock(mu_);
  std::vector<StoredBackup> out;
  for (const auto& [hash, b] : byArchive_) out.push_back(b);
  return out;
}

std::vector<json> DunmereService::bodiesOf(const std::string& endpoint) const {
  std::vector<json> out;
  for (const auto& r : fixture_.requestsTo(std::string(kDunmerePath) + endpoint)) out.push_back(bodyOf(r));
  return out;
}

Reply DunmereService::modules() {
  std::lock_guard lock(mu_);
  // Works on a copy, so the added time and module entry don't pile up in top_ from call to call.
  json reply = top_;
  if (!reply.contains("serverNow")) reply["serverNow"] = nowMs();
  if (module_.is_object()) {
    json list = json::array();
    if (reply.contains("modules") && reply["modules"].is_array()) list = reply["modules"];
    list.push_back(module_);
    reply["modules"] = list;
  }
  return ok(reply);
}

Reply DunmereService::candidate(const RecordedRequest& r) {
  const json offer = bodyOf(r);
  std::lock_guard lock(mu_);
  const std::string archive = text(offer, "archiveHash");
  if (archive.empty()) return Reply::json(400, R"({"error":"invalid_candidate"})");
  auto& b = byArchive_[archive];
  // An empty id marks a record just created by the lookup. It already counts in size(), so a first
  // archive starting "abcdef0123" becomes "b1-abcdef01". A repeated offer keeps the first one's
  // id, set name and size.
  if (b.id.empty()) {
    b.id = "b" + std::to_string(byArchive_.size()) + "-" + archive.substr(0, 8);
    b.setName = text(offer, "setName");
    b.manifestHash = text(offer, "manifestHash");
    b.archiveHash = archive;
    b.bytes = offer.value("bytes", std::uint64_t{0});
  }
  json reply = {{"backupId", b.id}, {"state", b.verified ? "verified" : "pending"}, {"backupEdition", text(offer, "backupEdition")}};
  if (!b.verified) {
    json headers = json::object();
    for (const auto& [k, v] : uploadHeaders_) headers[k] = v;
    // Set after the configured headers, so the recorded size replaces a content-length given
    // there.
    headers["content-length"] = std::to_string(b.bytes);
    // The URL callback runs with mu_ held, so it must not wait on another thread that needs this
    // service.
    reply["upload"] = {{"url", uploadUrl_ ? uploadUrl_(b.id, text(offer, "siteId"), b.bytes) : ""}, {"headers", headers}};
  }
  return ok(reply);
}

Reply DunmereService::complete(const RecordedRequest& r) {
  const std::string id = text(bodyOf(r), "backupId");
  std::lock_guard lock(mu_);
  // Records are keyed by archive hash but the request carries only the id, hence the scan.
  // Repeating the call for a verified backup gives the same answer.
  for (auto& [hash, b] : byArchive_) {
    if (b.id != id) continue;
    b.verified = true;
    return ok({{"state", "verified"}});
  }
  return Reply::json(404, R"({"error":"unknown_backup"})");
}

Reply DunmereService::selection(const RecordedRequest& r) {
  const json ask = bodyOf(r);
  json reply = {{"siteId", text(ask, "siteId")}, {"epoch", ask.value("epoch", std::uint64_t{0})}, {"revision", ask.value("revision", std::int64_t{0})},
                {"names", ask.contains("names") && ask["names"].is_array() ? ask["names"] : json::array()}};
  return ok(reply);
}

Reply DunmereService::retention(const RecordedRequest& r) {
  const json ask = bodyOf(r);
  // Read once, so expires is exactly 600000 ms, ten minutes, after serverTime. The empty remove
  // list names no backup for deletion.
  const auto now = nowMs();
  json reply = {{"siteId", text(ask, "siteId")}, {"epoch", ask.value("epoch", std::uint64_t{0})}, {"revision", ask.value("revision", std::int64_t{0})},
                {"expires", now + 600000}, {"serverTime", now}, {"remove", json::array()}};
  return ok(reply);
}

}  // namespace tarnwick::webservice
