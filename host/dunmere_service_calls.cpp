/*
 * Carries the worker's requests to the service: announcing an archive, confirming its upload,
 * choosing which sets to upload and asking which local sets may be removed. Every request goes
 * through one helper that reads the enrollment record and turns errors into the engine's failures.
 * Selection and cleanup first fetch the module and send its revision along with the site and
 * epoch, which ties the request to one state of the configuration. Cleanup gives the engine two
 * callbacks, one that obtains the grant and one that confirms the module has not changed since.
 */
#include "host/dunmere_service_calls.h"

#include "host/dunmere_failures.h"
#include "host/host_config.h"
#include "host/service_request.h"

namespace tarnwick::host {
namespace {


// Anything unusable gives 0: a missing key, a negative number, a fraction or a string. So 7 gives
// 7, while -1 and "7" give 0, and a caller that must tell a real 0 from a missing value has to
// check the type itself.
std::uint64_t replyUnsigned(const base::Json& o, const char* key) {
  if (!o.is_object() || !o.contains(key)) return 0;
  const auto& v = o[key];
  // Tried before the signed form because values above the signed 64-bit maximum fit only here.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return 0;
}

// Posts with the enrollment record read first; failures come back as the engine's.
platform::fs::Status postAs(const dunmere::Context& ctx, const char* path, const base::Json& payload, base::Json* reply) {
  // Read for each request, so a changed server or token is used from the next call on.
  auto c = readConfig();
  if (!c) return std::unexpected(dunmereFailure(c.error()));
  if (auto sent = post(ctx.stopToken(), serviceClient(), c->Server, path, c->HostToken, payload, reply); !sent)
    return std::unexpected(dunmereFailure(sent.error()));
  return {};
}

// The module as it is now, or the failure of reading it.
platform::fs::Result<std::optional<dunmereHostModule>> currentModule(const dunmere::Context& ctx) {
  // Fetched anew on each call, which is what lets a caller compare two moments. An empty optional
  // is a success without a module, so callers must test it before using the value.
  auto m = fetchDunmereModule(configurationContextOf(ctx));
  if (!m) return std::unexpected(dunmereConfigurationFailure(m.error()));
  return std::move(*m);
}

// No module, a disabled module, another site and another epoch all count as lost authority. The
// revision is left out; callers that depend on it compare it themselves.
bool sameAuthority(const std::optional<dunmereHostModule>& m, const dunmere::PrepareConfig& cfg) {
  return m && m->enabled && m->siteId == cfg.SiteID && m->epoch == cfg.Epoch;
}

}  // namespace

// The result points at the clock instead of owning it, so the clock must outlive it.
ConfigurationContext configurationContextOf(const dunmere::Context& ctx) { return ConfigurationContext{ctx.stopToken(), ctx.deadline(), &ctx.clock()}; }

base::Json dunmereCandidatePayload(const dunmere::Prepared& p) {
  base::Json j = base::Json::object();
  j["siteId"] = p.SiteID;
  j["epoch"] = p.Epoch;
  j["setName"] = p.Manifest.SetName;
  j["manifestHash"] = p.ManifestSHA256;
  j["archiveHash"] = p.ArchiveSHA256;
  j["bytes"] = p.ArchiveBytes;
  const auto& v = p.Manifest.VersionAtBackup;
  // The version key is present even when unknown, as null, whereas the edition key is left out
  // unless it has text.
  j["backupVersion"] = v ? base::Json(v->FullVersion) : base::Json(nullptr);
  if (v && !v->Edition.empty()) j["backupEdition"] = v->Edition;
  return j;
}

dunmere::Result<dunmere::CandidateResponse> HostDunmereBroker::Candidate(const dunmere::Context& ctx, const dunmere::Prepared& prepared) {
  base::Json reply;
  auto sent = postAs(ctx, kDunmereCandidatesPath, dunmereCandidatePayload(prepared), &reply);
  if (!sent) return std::unexpected(sent.error());
  dunmere::CandidateResponse r;
  r.BackupEdition = replyText(reply, "backupEdition");
  r.BackupID = replyText(reply, "backupId");
  r.State = replyText(reply, "state");
  // A reply without an upload object is still a success and leaves the upload target empty, so the
  // caller has to look at the fields. Headers whose value is not a string are dropped.
  if (reply.is_object() && reply.contains("upload") && reply["upload"].is_object()) {
    const auto& up = reply["upload"];
    r.Upload.URL = replyText(up, "url");
    if (up.contains("headers") && up["headers"].is_object())
      for (const auto& [k, v] : up["headers"].items())
        if (v.is_string()) r.Upload.Headers[k] = v.get<std::string>();
  }
  return r;
}

dunmere::Status HostDunmereBroker::Complete(const dunmere::Context& ctx, const std::string& backupId) {
  base::Json reply;
  if (auto sent = postAs(ctx, kDunmereCompletePath, base::Json{{"backupId", backupId}}, &reply); !sent) return sent;
  // A delivered request is not enough: any state but "verified" comes back as a failure, so the
  // backup does not count as complete yet.
  if (replyText(reply, "state") != "verified") return std::unexpected(platform::fs::Failure("offsite verification pending"));
  return {};
}

dunmere::Result<std::vector<std::string>> selectDunmereUploads(const dunmere::Context& ctx, const dunmere::PrepareConfig& cfg,
                                                               const std::vector<std::string>& names) {
  auto module = currentModule(ctx);
  if (!module) return std::unexpected(module.error());
  // This also guards the next line: sameAuthority is false for an empty optional, so the module
  // can be read after it.
  if (!sameAuthority(*module, cfg)) return std::unexpected(platform::fs::Failure("selection authority changed"));
  const std::int64_t revision = (*module)->revision;
  base::Json reply;
  base::Json ask = {{"siteId", cfg.SiteID}, {"epoch", cfg.Epoch}, {"revision", revision}, {"names", names}};
  if (auto sent = postAs(ctx, kDunmereSelectionPath, ask, &reply); !sent) return std::unexpected(sent.error());
  const auto rev = replyInteger(reply, "revision");
  // The type is tested apart from the value because replyUnsigned turns a missing or malformed
  // epoch into 0, which could equal a configured epoch of 0.
  const bool sameEpoch = reply.is_object() && reply.contains("epoch") && reply["epoch"].is_number_integer() && replyUnsigned(reply, "epoch") == cfg.Epoch;
  // The answer must repeat the site, epoch and revision that were asked about. If revision 12 was
  // sent and 13 comes back, the selection is refused. `sameEpoch` has already shown that the reply
  // is an object, so looking up "names" is valid.
  if (replyText(reply, "siteId") != cfg.SiteID || !sameEpoch || !rev || *rev != revision || !reply.contains("names") || !reply["names"].is_array())
    return std::unexpected(platform::fs::Failure("invalid upload selection authority"));
  std::vector<std::string> chosen;
  for (const auto& n : reply["names"]) {
    // One entry that is not a string rejects the whole answer rather than shortening the list.
    if (!n.is_string()) return std::unexpected(platform::fs::Failure("invalid upload selection authority"));
    chosen.push_back(n.get<std::string>());
  }
  return chosen;
}

// Only decodes, without judging the grant. Missing numbers become 0 and a missing or malformed
// "remove" gives an empty list, so an incomplete reply names nothing to remove.
dunmere::CleanupGrant decodeCleanupGrant(const base::Json& reply) {
  dunmere::CleanupGrant g;
  g.SiteID = replyText(reply, "siteId");
  g.Epoch = replyUnsigned(reply, "epoch");
  g.Revision = replyInteger(reply, "revision").value_or(0);
  g.Expires = replyInteger(reply, "expires").value_or(0);
  g.ServerTime = replyInteger(reply, "serverTime").value_or(0);
  if (reply.is_object() && reply.contains("remove") && reply["remove"].is_array())
    for (const auto& e : reply["remove"]) g.Remove.push_back({replyText(e, "manifestHash"), replyText(e, "setName")});
  return g;
}

dunmere::Status cleanupDunmere(const dunmere::Context& ctx, const dunmere::PrepareConfig& cfg, const std::string& folder) {
  auto module = currentModule(ctx);
  if (!module) return std::unexpected(module.error());
  // Deletion being off is a normal state, so it ends in success with nothing removed. A different
  // site or epoch on the next line is a failure, because the folder was prepared under an
  // authority that no longer holds.
  if (!*module || !(*module)->enabled || !(*module)->deletionEnabled) return {};
  if ((*module)->siteId != cfg.SiteID || (*module)->epoch != cfg.Epoch) return std::unexpected(platform::fs::Failure("cleanup authority changed"));
  // Copied once and captured by value, so the grant request and the later recheck both refer to
  // the revision seen at the start.
  const std::int64_t revision = (*module)->revision;
  auto authorize = [&cfg, revision](const platform::fs::Context& c, const std::vector<dunmere::LocalSet>& sets) -> platform::fs::Result<dunmere::CleanupGrant> {
    base::Json list = base::Json::array();
    for (const auto& s : sets) list.push_back({{"manifestHash", s.ManifestHash}, {"setName", s.SetName}});
    base::Json reply;
    base::Json ask = {{"siteId", cfg.SiteID}, {"epoch", cfg.Epoch}, {"revision", revision}, {"sets", list}};
    if (auto sent = postAs(c, kDunmereRetentionPath, ask, &reply); !sent) return std::unexpected(sent.error());
    return decodeCleanupGrant(reply);
  };
  auto recheck = [&cfg, revision](const platform::fs::Context& c) -> platform::fs::Status {
    auto now = currentModule(c);
    if (!now) return std::unexpected(now.error());
    // Stricter than the first test: any new revision fails, say 13 after 12, even if deletion is
    // still enabled. Deletion switched off in the meantime is a failure here too, not a quiet
    // success, so that a cleanup already begun is told to stop.
    if (!sameAuthority(*now, cfg) || !(*now)->deletionEnabled || (*now)->revision != revision)
      return std::unexpected(platform::fs::Failure("cleanup authority changed"));
    return {};
  };
  return dunmere::CleanupInventory(ctx, folder, authorize, recheck, cfg);
}

}  // namespace tarnwick::host
