/*
 * Keeps on disk whether access to this host is paused, as a small JSON record with a generation
 * that is drawn anew at each write. A marker file beside the record tells a first start from a
 * lost record: with neither file access starts open, with the marker alone it starts paused. The
 * entry points that take the agent's state hold its mutex against other threads, and below them
 * each change holds a file lock against other processes while it reads the record, sets the marker
 * and writes. A status request reads without the file lock.
 */
#include "host/access_policy.h"

#include <cerrno>
#include <cstring>
#include <sstream>

#include <openssl/rand.h>
#include <nlohmann/json.hpp>

#include "base/encoding/base64.h"
#include "base/files/atomic_file.h"
#include "host/agent_constants.h"
#include "host/agent_state.h"
#include "host/data_dir.h"
#include "host/host_config.h"
#include "host/module_seams.h"
#include "host/native_host.h"
#include "platform/fs/host_files.h"
#include "platform/fs/locked_append.h"
#include "platform/fs/windows_paths.h"

namespace tarnwick::host {
namespace {

constexpr std::size_t kPolicyLimit = 1024;
constexpr std::string_view kMarkerText = "Tarnwick local access policy v1\n";

std::unexpected<Error> invalidPolicy() { return fail("invalid local access policy"); }

// Cuts at the last backslash, as these paths keep their Windows form until hostPath converts them:
// C:\Data\p.json gives C:\Data.
std::string folderOf(std::string_view path) {
  auto slash = path.rfind('\\');
  return std::string(slash == std::string_view::npos ? path : path.substr(0, slash));
}

// Decodes the one object of the policy text; a second value after it is refused.
Result<accessPolicy> decodePolicy(const std::string& text) {
  std::istringstream in(text);
  std::size_t end = 0;
  try {
    // This pass only finds where the first value ends; the strict parser below reads the same text
    // again for its content.
    base::Json first;
    in >> first;
    // Once the stream has met its end tellg gives -1, so the length of the text stands in for it.
    end = in.eof() ? text.size() : static_cast<std::size_t>(in.tellg());
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  // The newline that writeAccessPolicy puts after the object passes here.
  for (std::size_t i = end; i < text.size(); ++i) {
    char c = text[i];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return invalidPolicy();
  }
  base::StrictJsonOptions options;
  options.maxBytes = kPolicyLimit;
  auto j = base::parseStrict(std::string_view(text).substr(0, end), options);
  if (!j) return fail(j.error().message);
  if (auto known = base::checkKnownKeys(*j, {"paused", "generation"}); !known) return fail(known.error().message);
  accessPolicy policy;
  auto paused = j->find("paused");
  // A missing or null flag is refused instead of getting a default, so neither state is ever
  // assumed from an incomplete record.
  if (paused == j->end() || paused->is_null()) return invalidPolicy();
  if (!paused->is_boolean()) return fail("access policy field paused is not a boolean");
  policy.Paused = paused->get<bool>();
  if (auto g = j->find("generation"); g != j->end() && !g->is_null()) {
    if (!g->is_string()) return fail("access policy field generation is not a string");
    policy.Generation = g->get<std::string>();
  }
  // 16 random bytes in hex make 32 characters. A missing or null generation is still empty here
  // and fails too.
  if (policy.Generation.size() != 32) return invalidPolicy();
  if (auto hex = base::hexDecode(policy.Generation); !hex) return fail(hex.error());
  return policy;
}

// The service and the verbs (enroll, pause, resume) are separate processes that may change the
// policy at the same moment: each change, read through write, holds this lock beside the policy,
// so that a first start never reads another's half-made first policy as a lost one.
Result<platform::fs::ExclusiveFileLock> lockPolicy(std::string_view folder) {
  auto host = hostPath(platform::fs::joinWindows(folder, kAccessPolicyLock));
  if (!host) return std::unexpected(host.error());
  auto lock = platform::fs::ExclusiveFileLock::acquire(*host);
  if (!lock) return fail("the access policy lock cannot be taken");
  return std::move(*lock);
}

Result<std::string> newGeneration() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof(bytes)) != 1) return fail("the random source failed");
  return base::hexEncode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof(bytes)));
}

}  // namespace

Result<accessPolicy> readAccessPolicy(std::string_view path) {
  auto host = hostPath(path);
  if (!host) return std::unexpected(host.error());
  // One byte over the limit is enough to tell an oversized file.
  auto text = base::readFileLimited(*host, kPolicyLimit);
  if (!text) {
    if (text.error().code == base::FileCode::tooLarge) return invalidPolicy();
    // The kind of the file error matters to initializeAccessPolicy, which creates a new record
    // only on notFound.
    return std::unexpected(fileError(text.error()));
  }
  return decodePolicy(*text);
}

// Draws a new generation even when the flag stays as it was. The callers here already hold the
// policy lock.
Result<accessPolicy> writeAccessPolicy(std::string_view path, bool paused) {
  auto generation = newGeneration();
  if (!generation) return std::unexpected(generation.error());
  accessPolicy record{paused, *generation};
  base::Json j = base::Json::object();
  j["paused"] = record.Paused;
  j["generation"] = record.Generation;
  auto host = hostPath(path);
  if (!host) return std::unexpected(host.error());
  removeStaleStateTemporaries(host->parent_path());
  if (auto w = base::writeFileAtomic(*host, base::dumpCompact(j) + "\n", 0600); !w) return fail(w.error().message);
  return record;
}

// Can be repeated: creating the file fails if it exists, and an existing regular file then counts
// as the marker without its text being read. Anything else under that name is an error.
Result<> markAccessPolicy(std::string_view folder) {
  auto host = hostPath(platform::fs::joinWindows(folder, kAccessPolicyMarker));
  if (!host) return std::unexpected(host.error());
  auto created = platform::fs::createNewFile(host->string(), 0600, std::string(kAccessPolicyMarker));
  if (!created) {
    if (!created.error().hasKind(platform::fs::FailureKind::Exists)) return std::unexpected(osError("create access policy marker", created.error()));
    auto existing = platform::fs::lstatPath(host->string(), std::string(kAccessPolicyMarker));
    if (!existing) return std::unexpected(osError("inspect access policy marker", existing.error()));
    if (existing->isRegular()) return {};
    return fail("invalid local access policy marker");
  }
  auto written = created->writeAll(kMarkerText);
  if (written) written = created->sync();
  if (!written) return std::unexpected(osError("write access policy marker", written.error()));
  return {};
}

Result<accessPolicy> changeAccessPolicy(std::string_view path, std::string_view action) {
  if (action != "host-status" && action != "host-pause" && action != "host-resume" && action != "host-disconnect") {
    return fail("unsupported Host control action");
  }
  if (action == "host-status") return readAccessPolicy(path);
  // Held until the function returns, so that the read, the marker and the write form one step for
  // other processes.
  auto held = lockPolicy(folderOf(path));
  if (!held) return std::unexpected(held.error());
  auto current = readAccessPolicy(path);
  if (!current) {
    // A disconnect keeps the stored flag, so without a readable record it has nothing to keep and
    // returns the read error.
    if (action == "host-disconnect") return current;
    // Pause and resume replace a record that cannot be read. This placeholder only fills the gap:
    // both actions set the flag themselves, and the write draws its own generation.
    current = accessPolicy{true, ""};
  }
  if (auto m = markAccessPolicy(folderOf(path)); !m) return std::unexpected(m.error());
  // For host-disconnect the flag stays and only the generation changes.
  bool paused = action == "host-pause" ? true : action == "host-resume" ? false : current->Paused;
  return writeAccessPolicy(path, paused);
}

// Returns true only when a lost record was replaced by a paused one; a readable record and a first
// start both give false.
Result<bool> initializeAccessPolicy(std::string_view folder) {
  auto held = lockPolicy(folder);
  if (!held) return std::unexpected(held.error());
  auto policyPath = platform::fs::joinWindows(folder, kAccessPolicyFile);
  auto current = readAccessPolicy(policyPath);
  if (current) {
    if (auto m = markAccessPolicy(folder); !m) return std::unexpected(m.error());
    return false;
  }
  // Only an absent record is created here. One that is damaged or cannot be read stays as it is,
  // and the error goes to the caller.
  if (!current.error().is(ErrorKind::notFound)) return std::unexpected(current.error());
  auto marker = hostPath(platform::fs::joinWindows(folder, kAccessPolicyMarker));
  if (!marker) return std::unexpected(marker.error());
  auto markerInfo = platform::fs::lstatPath(marker->string(), std::string(kAccessPolicyMarker));
  // This must be known before markAccessPolicy runs, because afterwards the marker exists in
  // either case.
  bool markerExisted = markerInfo.has_value();
  if (!markerExisted && !markerInfo.error().hasKind(platform::fs::FailureKind::NotFound))
    return std::unexpected(osError("inspect access policy marker", markerInfo.error()));
  // The marker goes first: if the process stops before the record is written, the next start finds
  // the marker alone and begins paused.
  if (auto m = markAccessPolicy(folder); !m) return std::unexpected(m.error());
  auto written = writeAccessPolicy(policyPath, markerExisted);
  if (!written) return std::unexpected(written.error());
  return markerExisted;
}

Result<bool> initializeHostAccessPolicy(AgentState& state) {
  std::lock_guard lock(state.accessControlMu);
  // The folder is protected before the lock file, the marker and the record are opened in it.
  if (auto p = protectDirectory(dataDir()); !p) return std::unexpected(p.error());
  return initializeAccessPolicy(dataDir());
}

Result<base::Json> hostAccessControl(AgentState& state, std::string_view action) {
  std::lock_guard lock(state.accessControlMu);
  bool status = action == "host-status";
  if (!status) {
    if (auto p = protectDirectory(dataDir()); !p) return std::unexpected(p.error());
  }
  auto changed = changeAccessPolicy(dataFile(kAccessPolicyFile), action);
  if (!changed && !status) return std::unexpected(changed.error());
  // A status request whose record cannot be read still gets an answer: it reports paused and adds
  // accessPolicyError below. Other actions have already returned the error.
  bool paused = changed ? changed->Paused : true;
  // Signalled only after the new record is written, and not for a disconnect.
  if (changed && (action == "host-pause" || action == "host-resume")) state.heartbeatRequested.trySend(Signal{});
  base::Json reply = base::Json::object();
  reply["paused"] = paused;
  if (!status) return reply;
  if (!changed) reply["accessPolicyError"] = std::string(kAccessPolicyUnavailable);
  reply["version"] = std::string(kAgentVersion);
  reply["enrolled"] = false;
  reply["moduleStatus"] = dunmereModule().publicDunmere();
  // With no readable configuration or an empty token the reply keeps enrolled false and carries no
  // names or ids.
  auto c = readConfig();
  if (c && !c->HostToken.empty()) {
    reply["enrolled"] = true;
    reply["name"] = c->SiteName;
    reply["pcName"] = c->PCName;
    reply["deviceId"] = c->DeviceID;
    // Asked for while accessControlMu is still held; the reply leaves the id out if none is
    // returned.
    if (auto id = nativeHostId(std::chrono::seconds(3))) reply["corvexaId"] = *id;
  }
  return reply;
}

}  // namespace tarnwick::host
