/*
 * Runs the search for backup directories through one DiscoveryManager per process and ties it to
 * the module configuration. startDunmereDiscovery creates the manager and installs hooks; these
 * hash the configuration into a key, under which the manager reconciles its state or takes a
 * request. The factory turns the requested scopes into the actual search. Without a manager,
 * reconcile and observer calls do nothing and a request is answered as failed. The last functions
 * turn server times into deadlines on the local clock.
 */
#include "host/dunmere_discovery.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "base/encoding/base64.h"
#include "host/data_dir.h"
#include "host/dunmere/discovery/discovery_search.h"
#include "host/dunmere_discovery_seam.h"
#include "host/dunmere_failures.h"
#include "host/dunmere_scopes.h"
#include "platform/fs/windows_paths.h"
#include "platform/session/token_details.h"

namespace tarnwick::host {
namespace {

using dunmere::DiscoveryManager;
using dunmere::DiscoveryResult;
using platform::fs::Failure;

// The manager and what closes it; the holder is never destroyed, so no task outlives it.
struct managerSlot {
  std::mutex mu;  // dunmereDiscoveryMu: only the reference
  std::shared_ptr<DiscoveryManager> manager;
  std::unique_ptr<std::stop_callback<std::function<void()>>> closer;
};

managerSlot& slot() {
  static auto* s = new managerSlot;
  return *s;
}

// Hands out a shared reference, so callers use the manager without holding the lock, and a reset
// in the meantime cannot destroy it under them.
std::shared_ptr<DiscoveryManager> currentManager() {
  std::lock_guard lock(slot().mu);
  return slot().manager;
}

// A signal that is raised from the start, for answers with no search behind them: whoever waits on
// it goes on at once.
std::shared_ptr<const dunmere::DiscoveryDone> raisedDone() {
  auto done = std::make_shared<dunmere::DiscoveryDone>();
  done->raise();
  return done;
}

// An empty string counts as blank too, since all_of is true for an empty range.
bool blank(const std::string& s) { return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t'; }); }

// Keeps "no list was sent" (nullopt) apart from "an empty list was sent".
std::optional<std::vector<std::string>> searchPathsOf(const dunmereHostModule& m) {
  if (!m.settings.hasSearchPaths) return std::nullopt;
  return m.settings.searchPaths;
}

DunmereDiscoveryResult seamResult(const DiscoveryResult& r) {
  DunmereDiscoveryResult out;
  out.state = r.State;
  out.directoriesChecked = r.DirectoriesChecked;
  out.candidateCount = r.CandidateCount;
  out.reasons = r.Reasons;
  for (const auto& c : r.Candidates) out.candidatePaths.push_back(c.Path);
  return out;
}

}  // namespace

dunmere::DiscoveryFactory dunmereDiscoveryFactory() {
  return [](const platform::fs::Context& ctx, const std::vector<dunmere::DiscoveryScope>& scopes) -> platform::fs::Result<std::unique_ptr<dunmere::SearchStepper>> {
    const std::string settings = dataDir();
    // Both folders must be protected before a search is built on the spool folder; a failure of
    // either ends the request for a stepper.
    if (auto p = protectDirectory(settings); !p) return platform::fs::fail(dunmereFailure(p.error()));
    const std::string spool = platform::fs::joinWindows(settings, kDunmereDiscoveryFolder);
    if (auto p = protectDirectory(spool); !p) return platform::fs::fail(dunmereFailure(p.error()));
    std::vector<dunmere::DiscoveryScope> kept;
    for (const auto& scope : scopes) {
      if (auto st = ctx.err(); !st) return platform::fs::fail(st.error());
      // A scope that is not on a local drive is dropped if its volume is optional. Otherwise the
      // whole search fails with NotFound, even when other scopes were kept.
      if (platformDunmereLocalDrive(scope.Path)) kept.push_back(scope);
      else if (!scope.OptionalVolume) return platform::fs::fail(platform::fs::FailureKind::NotFound);
    }
    auto search = dunmere::DiscoverySearch::New(kept, spool, dunmere::ProbeBackupDirectory, &ctx);
    if (!search) return platform::fs::fail(search.error());
    return std::unique_ptr<dunmere::SearchStepper>(std::move(*search));
  };
}

void startDunmereDiscovery(std::stop_token stop, base::Clock& clock) {
  {
    std::lock_guard lock(slot().mu);
    // A repeated start keeps the running manager with its first stop token, and leaves the hooks
    // alone.
    if (slot().manager) return;
    auto manager = std::make_shared<DiscoveryManager>(platform::fs::Context(stop), dunmereDiscoveryFactory(), clock);
    slot().manager = manager;
    // The callback holds a weak reference, so it does not keep the manager alive. If stop was
    // requested already, stop_callback runs it right here in its constructor, while mu is held;
    // going through currentManager() would then lock mu a second time.
    std::weak_ptr<DiscoveryManager> weak = manager;
    slot().closer = std::make_unique<std::stop_callback<std::function<void()>>>(stop, std::function<void()>([weak] {
      if (auto m = weak.lock()) (void)m->Close();
    }));
  }
  DunmereDiscoveryHooks hooks;
  hooks.reconcile = [](const dunmereHostModule* module) {
    if (!module) {
      if (auto m = currentManager()) m->Reconcile("");
      return;
    }
    // If the configuration cannot be read, no key can be made and the manager is left as it is.
    if (auto c = readConfig()) reconcileDunmereDiscoveryFor(module, *c);
  };
  hooks.request = [](const config& c, const dunmereHostModule& module, bool forced, const std::string& owner) {
    std::optional<dunmereDiscoveryOwner> o;
    // An empty owner means a request without an observer; a named one gets a lease counted from
    // now.
    if (!owner.empty()) o = dunmereDiscoveryOwner{owner, std::chrono::system_clock::now() + kDunmereObserverLease};
    return seamResult(requestDunmereDiscoveryFor(module, forced, o, c).result);
  };
  setDunmereDiscoveryHooks(std::move(hooks));
}

void resetDunmereDiscoveryForTesting() {
  std::shared_ptr<DiscoveryManager> manager;
  std::unique_ptr<std::stop_callback<std::function<void()>>> closer;
  {
    std::lock_guard lock(slot().mu);
    manager = std::move(slot().manager);
    closer = std::move(slot().closer);
  }
  // Destroying the callback waits for one that is running on another thread, which is why it
  // happens outside the lock. After that only this function is left to close the manager it took
  // out, and it waits for the end.
  closer.reset();
  if (manager) manager->Close()->wait();
  setDunmereDiscoveryHooks({});
}

std::string platformDunmereDiscoveryIdentity() {
  const auto& s = platform::session::sessions();
  const std::uint32_t session = s.activeConsoleSessionId();
  char text[96];
  auto details = platform::session::tokenDetails(session);
  // Having no console session and having no token details give the same form, so the text is
  // usable in the key in either case.
  if (session == platform::session::kNoConsoleSession || !details) {
    std::snprintf(text, sizeof text, "session:%d:unavailable", static_cast<std::int32_t>(session));
    return text;
  }
  // The 64-bit logon id is printed as a signed high half and an unsigned low half: 0x1000003E7 in
  // session 2 gives "session:2:logon:1:999". A new logon in the same session thus changes the key.
  std::snprintf(text, sizeof text, "session:%d:logon:%d:%u", static_cast<std::int32_t>(session), static_cast<std::int32_t>(details->logonId >> 32),
                static_cast<std::uint32_t>(details->logonId & 0xFFFFFFFFu));
  return text;
}

// Hashes everything that a search result depends on, so a change of one member, the console logon
// included, gives another key. Paths that were not sent go in as null and an empty list as [],
// which keeps the two apart. The host token enters only through the hash.
std::string dunmereDiscoveryKey(const dunmereHostModule& m, const config& c) {
  // An array keeps the members in their order whatever the JSON library does with objects.
  base::Json key = base::Json::array({
      base::Json::array({"Server", c.Server}),
      base::Json::array({"Token", c.HostToken}),
      base::Json::array({"Host", c.DeviceID}),
      base::Json::array({"Site", m.siteId}),
      base::Json::array({"Folder", m.settings.folder}),
      base::Json::array({"Session", platformDunmereDiscoveryIdentity()}),
      base::Json::array({"Epoch", m.epoch}),
      base::Json::array({"Revision", m.revision}),
      base::Json::array({"SearchRevision", m.settings.searchRevision}),
      base::Json::array({"Enabled", m.enabled}),
      base::Json::array({"AutoSetup", m.AutoSetup}),
      base::Json::array({"Paths", m.settings.hasSearchPaths ? base::Json(m.settings.searchPaths) : base::Json(nullptr)}),
  });
  return base::hexEncode(base::sha256(base::dumpCompact(key)));
}

void reconcileDunmereDiscoveryFor(const dunmereHostModule* module, const config& c) {
  auto manager = currentManager();
  if (!manager) return;
  // A null module is passed on as the empty key.
  manager->Reconcile(module ? dunmereDiscoveryKey(*module, c) : std::string());
}

DunmereDiscoveryAnswer requestDunmereDiscoveryFor(const dunmereHostModule& module, bool force, const std::optional<dunmereDiscoveryOwner>& owner,
                                                  const config& c) {
  auto scopes = currentDunmereDiscoveryScopes(searchPathsOf(module));
  if (!scopes) return {raisedDone(), dunmere::emptyDiscovery("failed", {"configuration-invalid"})};
  auto manager = currentManager();
  if (!manager) return {raisedDone(), dunmere::emptyDiscovery("failed", {"filesystem-error"})};
  // True with AutoSetup, or when the module is enabled without a folder: enabled with "  " counts,
  // enabled with "D:\data" does not.
  const bool standing = module.AutoSetup || (module.enabled && blank(module.settings.folder));
  auto answer = manager->RequestOwned(dunmereDiscoveryKey(module, c), *scopes, owner ? owner->ID : std::string(),
                                      owner ? owner->Expires : std::chrono::system_clock::time_point{}, standing, force);
  return {answer.done, std::move(answer.result)};
}

void updateDunmereDiscoveryObserver(const std::string& key, const std::string& observer, std::chrono::system_clock::time_point expires, bool release) {
  auto manager = currentManager();
  if (!manager) return;
  // A release ignores `expires`; only a renewal uses it.
  if (release) manager->ReleaseObserver(key, observer);
  else manager->RenewObserver(key, observer, expires);
}

base::Json dunmereDiscoveryWire(const dunmere::DiscoveryObservation& o, std::int64_t searchRevision) {
  return base::Json{{"version", 1},
                    {"searchRevision", searchRevision},
                    {"state", o.State},
                    {"directoriesChecked", o.DirectoriesChecked},
                    {"candidateCount", o.CandidateCount},
                    {"reasons", o.Reasons}};
}

// Keeps the order of the candidates and, of equal paths, the first.
std::vector<std::string> dunmereDiscoveryPaths(const DiscoveryResult& r) {
  std::vector<std::string> paths;
  for (const auto& c : r.Candidates)
    if (std::find(paths.begin(), paths.end(), c.Path) == paths.end()) paths.push_back(c.Path);
  return paths;
}

// Gives two local times: the end of the lease, and the hard end that renewals may not pass. A
// command with no lifetime left gets neither.
std::optional<dunmereObserverDeadline> dunmereDiscoveryObserverDeadline(const dunmereFolderCommand& command, std::chrono::system_clock::time_point received) {
  const auto lifetime = dunmereCommandLifetime(command, received, kDunmereObserverLease);
  if (lifetime <= std::chrono::milliseconds(0)) return std::nullopt;
  if (command.createdAt == 0) return dunmereObserverDeadline{received + lifetime, received + kDunmereUncreatedHard};
  // The age is a difference of two server times, so an offset of the local clock does not matter.
  // A command created at 5000 and sent at 7000 has used 2000 ms of kDunmereActionAge. A negative
  // creation time, one after the server time, or an age at the limit gives no deadline.
  if (command.createdAt > 0 && command.serverTime >= command.createdAt && command.serverTime - command.createdAt < kDunmereActionAge.count())
    return dunmereObserverDeadline{received + lifetime, received + kDunmereActionAge - std::chrono::milliseconds(command.serverTime - command.createdAt)};
  return std::nullopt;
}

std::optional<std::chrono::system_clock::time_point> renewDunmereDiscoveryLease(const dunmereDiscoveryReply& reply, std::chrono::system_clock::time_point sent,
                                                                   std::chrono::system_clock::time_point hard) {
  // A lease is renewed only by a plain success that carries a server time; without one the
  // remaining lifetime could not be worked out.
  if (!reply.ok || reply.retry || reply.configurationChanged || reply.serverTime <= 0) return std::nullopt;
  dunmereFolderCommand span;
  span.expires = reply.expires;
  span.serverTime = reply.serverTime;
  const auto lifetime = dunmereCommandLifetime(span, sent, kDunmereRenewedLease);
  if (lifetime <= std::chrono::milliseconds(0)) return std::nullopt;
  // Counted from the sending, so a slow reply shortens the lease instead of stretching it. Sent at
  // 100 s with a lifetime of 20 s it ends at 120 s; a hard end of 110 s cuts it to 110 s, and one
  // of 100 s leaves nothing.
  auto end = sent + lifetime;
  if (end > hard) end = hard;
  if (end <= sent) return std::nullopt;
  return end;
}

}  // namespace tarnwick::host
