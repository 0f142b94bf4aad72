/*
 * Records what the Dunmere worker did in the public status file and tells the web service about
 * it. A finished cycle goes through dunmereFinalCheck, which turns its failure into a phase and a
 * detail word, and saveDunmereFinalCheck merges that record into the entry of the same site, epoch
 * and revision. An inventory goes through reportDunmereInventory, which merges it into the file
 * and then posts it. Both paths share dunmerePublicMu, and the caller must hold it from the read
 * to the write, since writeDunmerePublic does not lock. The source of serial numbers has a mutex
 * of its own.
 */
#include "host/dunmere_status.h"

#include <chrono>

#include "base/files/atomic_file.h"
#include "host/data_dir.h"
#include "host/dunmere/examine/sfx_reader.h"
#include "host/dunmere/pending.h"
#include "host/dunmere_failures.h"
#include "host/host_config.h"
#include "host/module_seams.h"
#include "host/server_clock.h"

namespace tarnwick::host {
namespace {

using platform::fs::Failure;

// The entry comes from a file, so the presence and type of each member are tested before its value
// is read; get on a value of another type would throw. Only an integer epoch can match, so a
// stored 3.0 does not match 3.
bool siteMatches(const base::Json& entry, const std::string& siteId, std::uint64_t epoch) {
  if (!entry.is_object() || !entry.contains("site") || !entry["site"].is_object()) return false;
  const auto& site = entry["site"];
  if (!site.contains("id") || !site["id"].is_string() || site["id"].get<std::string>() != siteId) return false;
  return site.contains("epoch") && site["epoch"].is_number_integer() && site["epoch"] == epoch;
}

bool isDunmere(const base::Json& entry) { return entry.is_object() && entry.contains("id") && entry["id"] == "dunmere"; }

std::int64_t millis(std::chrono::system_clock::time_point t) { return duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count(); }

std::mutex& serialsMu() {
  static std::mutex mu;
  return mu;
}

// Holds an empty function until setDunmereSerialNumbers is called. Use it only under serialsMu.
DunmereSerialNumbers& serialsSlot() {
  static DunmereSerialNumbers source;
  return source;
}

std::vector<std::string> serialNumbers(std::stop_token stop) {
  // The source is copied under the lock and called after the lock is released, so a slow probe
  // does not hold up setDunmereSerialNumbers.
  DunmereSerialNumbers source;
  {
    std::lock_guard lock(serialsMu());
    source = serialsSlot();
  }
  if (!source) return {};
  auto list = source(std::move(stop));
  // The cap holds whatever the source returns: a list of 20 keeps its first 16.
  if (list.size() > 16) list.resize(16);
  return list;
}

}  // namespace

std::mutex& dunmerePublicMu() {
  static std::mutex mu;
  return mu;
}

Result<> writeDunmerePublic(std::string_view encoded) {
  // The size is checked before the write, so a status that is too large leaves the file as it was.
  if (encoded.size() > kDunmerePublicLimit) return fail("module status too large");
  return writeStateFile(dataDir(), kDunmerePublicFile, encoded);
}

base::Json publicDunmere() { return readModulesPublic(); }

// A status stored for another site or epoch is passed over, so a newly assigned site starts at
// waiting and does not inherit old results.
base::Json previousDunmereStatus(const base::Json& pub, const std::string& siteId, std::uint64_t epoch) {
  if (pub.is_object() && pub.contains("modules") && pub["modules"].is_array())
    for (const auto& entry : pub["modules"])
      if (isDunmere(entry) && siteMatches(entry, siteId, epoch) && entry.contains("status") && entry["status"].is_object()) return entry["status"];
  return base::Json{{"phase", "waiting"}};
}

std::string dunmereCheckPhase(const std::optional<Failure>& err) {
  if (!err) return "waiting";
  // Only a search still running under a protocol above 0 counts as discovering. Any other
  // discovery failure falls through and is an error unless it is also pending.
  if (auto d = findDunmereDiscoveryError(*err); d && d->Result.state == "searching" && d->Protocol > 0) return "discovering";
  return dunmere::isPending(*err) ? "waiting" : "error";
}

// The first match decides the word, so the order of the tests matters when a failure carries more
// than one cause. Whatever no test recognises ends as check-failed.
std::string dunmereCheckDetail(const std::optional<Failure>& err) {
  if (!err) return "none";
  if (auto d = findDunmereDiscoveryError(*err)) {
    if (d->Protocol < 1) return "check-failed";
    // loadDunmere raises a discovery failure for a completed search only when it found no
    // candidate, hence no match.
    if (d->Result.state == "complete") return "discovery-no-match";
    if (d->Result.state == "searching") return "discovery-searching";
    if (d->Result.state == "blocked") return "discovery-blocked";
    return "discovery-failed";
  }
  if (err->is(dunmere::ErrSFXLimit())) return "backup-metadata-limit";
  if (err->is(dunmere::ErrSFXInvalid()) || err->is(dunmere::ErrSFXUnsupported())) return "backup-format-unsupported";
  if (dunmere::isPending(*err)) return "waiting-for-backup";
  if (err->is(errDunmereFolder())) return "folder-required";
  if (err->is(errDunmereStorage())) return "storage-unavailable";
  if (findDunmereConfigurationError(*err)) return "configuration-unavailable";
  return "check-failed";
}

std::optional<base::Json> dunmereDiscoveryErrorWire(const std::optional<Failure>& err) {
  if (!err) return std::nullopt;
  auto d = findDunmereDiscoveryError(*err);
  if (!d || d->Protocol <= 0) return std::nullopt;
  return base::Json{{"version", 1},
                    {"searchRevision", d->SearchRevision},
                    {"state", d->Result.state},
                    {"directoriesChecked", d->Result.directoriesChecked},
                    {"candidateCount", d->Result.candidateCount},
                    {"reasons", d->Result.reasons}};
}

// Both times are on the service clock. The finish is converted once and the local span up to the
// next check is added to it: a finish at 1,000,000 ms with the next check ten minutes later gives
// nextCheckAt 1,600,000.
base::Json dunmereFinalCheck(const dunmere::CycleActivity& a) {
  const auto last = serverClock().supportServerTime(LocalTime{a.FinishedAt, std::nullopt});
  const auto lastMs = millis(last);
  base::Json check = base::Json::object();
  check["siteId"] = a.SiteID;
  check["epoch"] = a.Epoch;
  check["phase"] = dunmereCheckPhase(a.Err);
  check["lastCheckAt"] = lastMs;
  check["nextCheckAt"] = lastMs + duration_cast<std::chrono::milliseconds>(a.NextCheckAt - a.FinishedAt).count();
  check["detail"] = dunmereCheckDetail(a.Err);
  if (auto wire = dunmereDiscoveryErrorWire(a.Err)) check["discovery"] = *wire;
  // Left out when nothing was repaired, because applyDunmereFinalCheck keeps the earlier repair
  // when this member is missing.
  if (!a.StagingRepairs.empty()) {
    base::Json sets = base::Json::array();
    for (const auto& r : a.StagingRepairs) sets.push_back({{"setName", r.SetName}, {"keptAs", r.KeptAs}, {"failure", r.Failure}});
    check["stagingRepairs"] = sets;
  }
  return check;
}

bool applyDunmereFinalCheck(base::Json& pub, const base::Json& check, const dunmere::CycleActivity& a) {
  if (!pub.is_object() || !pub.contains("modules") || !pub["modules"].is_array()) return false;
  for (auto& entry : pub["modules"]) {
    if (!isDunmere(entry) || !siteMatches(entry, a.SiteID, a.Epoch)) continue;
    const auto& site = entry["site"];
    // A cycle's result belongs to the revision it ran under. If the site got a new revision or was
    // disabled in the meantime, the entry is left alone.
    if (!site.contains("revision") || site["revision"] != a.Revision || !site.contains("enabled") || site["enabled"] != true) continue;
    base::Json status = entry.contains("status") && entry["status"].is_object() ? entry["status"] : base::Json::object();
    if (check.contains("discovery")) {
      status["discovery"] = check["discovery"];
      // While a search runs, only its progress is stored. The phase, times and detail of the last
      // completed check stay as they were.
      if (check["discovery"].value("state", "") == "searching") {
        entry["status"] = status;
        return true;
      }
    }
    for (const char* key : {"phase", "lastCheckAt", "nextCheckAt", "detail"}) status[key] = check[key];
    status["lastCheckCompletedAt"] = check["lastCheckAt"];
    // The last staging that was set aside and built again stays named until another is.
    if (check.contains("stagingRepairs")) status["stagingRepaired"] = {{"at", check["lastCheckAt"]}, {"sets", check["stagingRepairs"]}};
    entry["status"] = status;
    return true;
  }
  return false;
}

void saveDunmereFinalCheck(const base::Json& check, const dunmere::CycleActivity& a) {
  std::lock_guard lock(dunmerePublicMu());
  auto pub = publicDunmere();
  // Without a matching entry the object is unchanged, so the file is not written.
  if (applyDunmereFinalCheck(pub, check, a)) (void)writeDunmerePublic(base::dumpCompact(pub));
}

void setDunmereSerialNumbers(DunmereSerialNumbers source) {
  std::lock_guard lock(serialsMu());
  serialsSlot() = std::move(source);
}

// The report is taken by value because the second attempt removes a member from it. Any other
// failure, such as a lost connection or a 500, is returned at once without a second request.
Result<> postDunmereSerialStatus(std::stop_token stop, const HttpClient& client, const std::string& server, const std::string& token,
                                 base::Json report) {
  constexpr const char* kPath = "/api/hosts/modules/dunmere/status";
  auto sent = post(stop, client, server, kPath, token, report);
  if (sent || !report.contains("entrapassSerialNumbers")) return sent;
  const Error* api = sent.error().find(ErrorKind::api);
  if (!api || (api->status != 400 && api->status != 413)) return sent;
  report.erase("entrapassSerialNumbers");
  return post(stop, client, server, kPath, token, report);
}

void reportDunmereInventory(std::stop_token stop, const std::string& folder, const dunmere::PrepareConfig& cfg, const dunmere::Inventory& inv) {
  auto c = readConfig();
  if (!c) return;
  std::int64_t lastBackupAt = inv.LatestBackupAt;
  const auto serviceNow = serverClock().supportServerTime(localNow());
  // A backup dated more than 60 seconds ahead of the service clock is reported as 0: 61 seconds
  // ahead becomes 0, while 59 seconds ahead is kept.
  if (lastBackupAt > millis(serviceNow + std::chrono::seconds(60))) lastBackupAt = 0;
  base::Json report;
  {
    std::unique_lock lock(dunmerePublicMu());
    // This first read only decides whether the probe is worth running. Nothing from it is written
    // back.
    auto pub = publicDunmere();
    if (!pub.contains("modules") || !pub["modules"].is_array() || pub["modules"].empty()) return;
    auto& entry = pub["modules"][0];
    if (!siteMatches(entry, cfg.SiteID, cfg.Epoch)) return;
    lock.unlock();
    // The probe may take its 1.5 s; the file is read again before the write.
    const auto serials = serialNumbers(stop);
    lock.lock();
    // Other writers may have replaced the entry while the lock was free, so the site is matched
    // again on the fresh object. The reference entry belonged to the old object and must not be
    // used from here on.
    pub = publicDunmere();
    if (!pub.contains("modules") || !pub["modules"].is_array() || pub["modules"].empty() || !siteMatches(pub["modules"][0], cfg.SiteID, cfg.Epoch))
      return;
    auto& current = pub["modules"][0];
    base::Json status = current.contains("status") && current["status"].is_object() ? current["status"] : base::Json::object();
    status["localSets"] = inv.Sets;
    status["localBytes"] = inv.Bytes;
    status["backupVersion"] = inv.BackupVersion;
    status["backupEdition"] = inv.BackupEdition;
    status["entrapassSerialNumbers"] = serials;
    status["folder"] = folder;
    status["lastBackupAt"] = lastBackupAt;
    current["status"] = status;
    (void)writeDunmerePublic(base::dumpCompact(pub));
    // The report is filled inside the block and posted after it, so the request to the service
    // runs without the lock.
    report = {{"siteId", cfg.SiteID},           {"epoch", cfg.Epoch},           {"phase", "waiting"},
              {"folder", folder},               {"lastBackupAt", lastBackupAt}, {"localSets", inv.Sets},
              {"localBytes", inv.Bytes},        {"backupVersion", inv.BackupVersion}, {"backupEdition", inv.BackupEdition},
              {"entrapassSerialNumbers", serials}};
  }
  (void)postDunmereSerialStatus(stop, serviceClient(), c->Server, c->HostToken, std::move(report));
}

}  // namespace tarnwick::host
