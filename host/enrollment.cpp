/*
 * Enrolls this PC with the web service, recovers an enrollment whose reply was lost, and checks
 * the one it has. enroll reads a request file, fetches and saves the connection settings, restarts
 * the Host, waits for its connection ID and then trades the enrollment code for a Host token.
 * Before that last exchange a recovery key is written to disk, so recoverEnrollment can later
 * present it in place of the code. migrationEnroll checks a request in a job folder and then runs
 * enroll. The order of saving, restarting and deleting the recovery record is what lets a broken
 * run be continued.
 */
#include "host/enrollment.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <openssl/rand.h>
#include <nlohmann/json.hpp>

#include "base/encoding/base64.h"
#include "base/files/atomic_file.h"
#include "base/strings/ascii.h"
#include "host/access_policy.h"
#include "host/agent_constants.h"
#include "host/data_dir.h"
#include "host/native_host.h"
#include "platform/fs/host_files.h"
#include "platform/fs/windows_paths.h"

namespace tarnwick::host {
namespace {

constexpr std::size_t kEnrollmentRequestLimit = 8192;
constexpr std::size_t kRecoveryLimit = 2048;
constexpr auto kEnrollDeadline = std::chrono::seconds(120);
constexpr int kIdAttempts = 20;
constexpr auto kIdRetry = std::chrono::seconds(2);

// The length is that of 32 bytes in unpadded base64url: 256 bits at 6 bits a character need 43
// characters. randomToken produces exactly this form.
bool isTokenBody(std::string_view body) {
  return body.size() == 43 && std::all_of(body.begin(), body.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
         });
}

bool hasPrefixAndBody(std::string_view token, const std::string& prefix) {
  return token.starts_with(prefix) && isTokenBody(token.substr(prefix.size()));
}

std::string stripTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// One deadline over every step of an enrollment, measured on the injected clock.
class Deadline {
 public:
  // The clock is kept by reference and must outlive the deadline. The end is fixed on the
  // monotonic clock, so a change of the wall time does not move it.
  Deadline(base::Clock& clock, std::chrono::nanoseconds budget) : clock_(clock), end_(clock.monotonic() + budget) {}
  // Never negative: once the end has passed, the result is 0.
  std::chrono::milliseconds left() const { return std::max(std::chrono::milliseconds(0), duration_cast<std::chrono::milliseconds>(end_ - clock_.monotonic())); }
  bool passed() const { return clock_.monotonic() >= end_; }
  // Sleeps `d` or until the deadline; false when the deadline came first.
  bool sleep(std::chrono::nanoseconds d) {
    auto l = left();
    // With 1 second left and 2 requested, it sleeps 1 second and returns false, so the caller does
    // not start another attempt.
    if (l < d) {
      clock_.sleepFor(l, {});
      return false;
    }
    clock_.sleepFor(d, {});
    return !passed();
  }
  // Shortens the timeout of a copy to the time that is left: a 30 second timeout with 12 seconds
  // remaining becomes 12. The remaining time is raised to at least 1 ms, so a passed deadline does
  // not yield a timeout of zero.
  HttpClient client(HttpClient base) const {
    base.timeout = std::min(base.timeout, std::max(std::chrono::milliseconds(1), left()));
    return base;
  }

 private:
  base::Clock& clock_;
  std::chrono::steady_clock::time_point end_;
};

Error deadlineExceeded() { return makeError("context deadline exceeded", ErrorKind::canceled); }

Result<std::string> randomToken(TokenKind kind) {
  unsigned char bytes[32];
  // RAND_bytes returns 1 on success. On any other result the buffer must not become a token, so no
  // key is made.
  if (RAND_bytes(bytes, sizeof(bytes)) != 1) return fail("the random source failed");
  return tokenPrefix(kind) + base::base64Encode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof(bytes)), base::Base64Alphabet::Url, false);
}

// A missing or null field stays empty and is left to the caller to judge, while a value of another
// type fails and names the field. A leading byte order mark is accepted.
Result<enrollmentRequest> decodeRequest(std::string_view text) {
  base::StrictJsonOptions options;
  options.maxBytes = kEnrollmentRequestLimit;
  options.allowBom = true;
  auto j = base::parseStrict(text, options);
  if (!j) return fail(j.error().message);
  enrollmentRequest r;
  // Pairs each JSON key with the member it fills. The pointers refer to r, which must stay in
  // place until the loop ends.
  struct Field {
    const char* key;
    std::string* target;
  } fields[] = {{"server", &r.Server}, {"code", &r.Code}, {"siteName", &r.SiteName}, {"pcName", &r.PCName}};
  for (const auto& f : fields) {
    auto it = j->find(f.key);
    if (it == j->end() || it->is_null()) continue;
    if (!it->is_string()) return fail(std::string("enrollment request field ") + f.key + " is not a string");
    *f.target = it->get<std::string>();
  }
  return r;
}

Result<> restartEnrollment(EnrollDeps& deps) {
  // A restart function given in deps replaces the real one, and the clock is then not used here.
  if (deps.restartHost) return deps.restartHost();
  return restartHost(*deps.clock);
}

// The native Host's connection id, asked up to 20 times two seconds apart.
Result<std::string> waitForConnectionId(Deadline& deadline) {
  for (int attempt = 0; attempt < kIdAttempts; ++attempt) {
    if (deadline.passed()) return std::unexpected(deadlineExceeded());
    if (auto id = nativeHostId(deadline.left())) return *id;
    // There is no pause after the last attempt, so 20 attempts have 19 pauses, 38 seconds in all.
    // The shared deadline can end the loop sooner.
    if (attempt + 1 < kIdAttempts && !deadline.sleep(kIdRetry)) return std::unexpected(deadlineExceeded());
  }
  return fail("Host has not received a connection ID");
}

Result<config> postForConfig(std::stop_token stop, const HttpClient& client, std::string_view server, std::string_view path, const base::Json& payload) {
  base::Json reply;
  // The token argument is empty because these calls are made without a Host token; the code or the
  // recovery key in the payload identifies the caller.
  if (auto r = post(std::move(stop), client, server, path, "", payload, &reply); !r) return std::unexpected(r.error());
  return configFromJson(reply);
}

}  // namespace

// The site name typed in the request must equal the one the service holds for the code, case
// included. Without a rendezvous server and a server key the Host could not be set up, so nothing
// is saved.
Result<config> enrollmentInfoSettings(config info, std::string_view siteName, std::string_view server, std::string_view pcName) {
  if (siteName != info.SiteName) return fail("the site name does not match this enrollment code");
  // Stored without trailing slashes. This form also goes into the recovery record, where it is
  // later compared for exact equality.
  info.Server = stripTrailingSlashes(std::string(server));
  info.PCName = std::string(pcName);
  if (info.RendezvousServer.empty() || info.ServerKey.empty()) return fail("connection infrastructure is not configured yet");
  return info;
}

Result<config> enrolledSettings(config enrolled, std::string_view server) {
  // The address comes from the caller, so one sent in the reply has no effect on where later calls
  // go.
  enrolled.Server = std::string(server);
  if (!enrolled.HostToken.starts_with(tokenPrefix(TokenKind::host))) return fail("invalid Host credential");
  return enrolled;
}

// The reply must name the same site and PC as the local settings, so a key that belongs to another
// enrollment cannot replace this one.
Result<config> recoveredSettings(config recovered, const config& current, std::string_view server) {
  if (!isFullHostToken(recovered.HostToken) || recovered.DeviceID.empty() || recovered.SiteName != current.SiteName ||
      recovered.PCName != current.PCName) {
    return fail("invalid recovered enrollment");
  }
  recovered.Server = std::string(server);
  return recovered;
}

bool isRecoveryKey(std::string_view key) { return hasPrefixAndBody(key, tokenPrefix(TokenKind::recovery)); }
bool isFullHostToken(std::string_view token) { return hasPrefixAndBody(token, tokenPrefix(TokenKind::host)); }

// Accepts a version 4 UUID in lowercase: 36 characters, hyphens at 8, 13, 18 and 23, the version
// digit 4 at 14 and the variant 8, 9, a or b at 19. Uppercase is refused. migrationEnroll uses the
// id as a folder name, and this alphabet holds no dots or separators.
bool isMigrationJobId(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return id[14] == '4' && (id[19] == '8' || id[19] == '9' || id[19] == 'a' || id[19] == 'b');
}

Result<std::filesystem::path> commandLinePath(std::string_view path) {
  // A path that starts with a slash is used as it stands; any other goes through hostPath first.
  if (path.starts_with("/")) return std::filesystem::path(path);
  return hostPath(path);
}

Result<enrollmentRequest> readEnrollmentRequest(const std::filesystem::path& path) {
  auto text = base::readFileLimited(path, kEnrollmentRequestLimit);
  if (!text) {
    // An oversized file counts as a bad request. Other read failures keep their own error, so a
    // missing file can be told from a malformed one.
    if (text.error().code == base::FileCode::tooLarge) return fail("invalid enrollment request");
    return std::unexpected(fileError(text.error()));
  }
  return decodeRequest(*text);
}

std::string recoveryFile() { return dataFile("enrollment-recovery.json"); }

// Succeeds only for a record with a valid server and a well-formed key; each defect in its content
// gives the same message. A missing file must stay recognisable as notFound, because
// prepareRecovery creates a new record only in that case.
Result<enrollmentRecovery> readRecovery() {
  auto path = hostPath(recoveryFile());
  if (!path) return std::unexpected(path.error());
  auto text = base::readFileLimited(*path, kRecoveryLimit);
  if (!text) {
    // Only an oversized record is a damaged one; any other read failure is passed on as it
    // is, so an unreadable folder is not mistaken for a bad record.
    if (text.error().code == base::FileCode::tooLarge) return fail("invalid protected enrollment recovery record");
    return std::unexpected(fileError(text.error()));
  }
  auto j = base::parseStrict(*text);
  auto bad = [] { return fail("invalid protected enrollment recovery record"); };
  if (!j) return bad();
  auto server = base::stringMember(*j, "server");
  auto key = base::stringMember(*j, "key");
  if (!server || !key || !validateServer(*server) || !isRecoveryKey(*key)) return bad();
  return enrollmentRecovery{*server, *key};
}

Result<std::string> prepareRecovery(std::string_view server) {
  auto existing = readRecovery();
  if (existing) {
    // A record left by an earlier attempt is reused, so a repeated enrollment sends the same key
    // as before.
    if (existing->Server == server) return existing->Key;
    return fail("enrollment recovery belongs to a different server");
  }
  // Any failure other than a missing file stops here. Making a new key would overwrite a record
  // that may still be needed.
  if (!existing.error().is(ErrorKind::notFound)) return std::unexpected(existing.error());
  auto key = randomToken(TokenKind::recovery);
  if (!key) return std::unexpected(key.error());
  base::Json record = base::Json::object();
  record["server"] = std::string(server);
  record["key"] = *key;
  // The key is returned only once it is on disk, so the service is not given a key that this PC
  // could lose in a crash.
  if (auto w = writeStateFile(dataDir(), "enrollment-recovery.json", base::dumpCompact(record)); !w) return std::unexpected(w.error());
  return *key;
}

// deps.clock must not be null. Failures return at once and leave what was already saved, including
// the recovery record, in place.
Result<> enroll(std::string_view requestPath, EnrollDeps deps) {
  auto path = commandLinePath(requestPath);
  if (!path) return std::unexpected(path.error());
  auto request = readEnrollmentRequest(*path);
  if (!request) return std::unexpected(request.error());
  std::string siteName(base::asciiTrim(request->SiteName));
  std::string pcName(base::asciiTrim(request->PCName));
  if (siteName.empty() || pcName.empty()) return fail("site and PC names are required");
  // Only a stored Host token counts as enrolled. Settings without one, as a run that stopped
  // halfway can leave, do not block another try.
  if (auto current = readConfig(); current && !current->HostToken.empty()) {
    return fail("this PC is already enrolled; revoke its previous enrollment before reinstalling");
  }
  // Starts after the local checks, so the 120 seconds cover the two requests, the restarts and the
  // wait between them.
  Deadline deadline(*deps.clock, kEnrollDeadline);

  // The empty stop token means this call cannot be canceled from outside; the client's shortened
  // timeout limits it.
  auto info = postForConfig({}, deadline.client(deps.client), request->Server, "/api/hosts/enrollment-info", base::Json{{"code", request->Code}});
  if (!info) return std::unexpected(info.error());
  auto checked = enrollmentInfoSettings(*info, siteName, request->Server, pcName);
  if (!checked) return std::unexpected(checked.error());
  const config settings = std::move(*checked);
  // The verb runs in a process of its own; no other loop here touches the policy.
  AgentState alone;
  if (auto p = initializeHostAccessPolicy(alone); !p) return std::unexpected(p.error());
  if (auto s = saveConfig(settings); !s) return s;
  // The Host is restarted on the settings just saved before its connection ID is asked for.
  if (auto r = restartEnrollment(deps); !r) return r;

  auto id = waitForConnectionId(deadline);
  if (!id) return std::unexpected(id.error());
  auto key = prepareRecovery(settings.Server);
  if (!key) return std::unexpected(key.error());

  base::Json body = base::Json::object();
  body["version"] = std::string(kAgentVersion);
  body["platform"] = "windows";
  body["architecture"] = "amd64";
  body["code"] = request->Code;
  // info is still whole here, because enrollmentInfoSettings was given a copy of it.
  body["siteName"] = info->SiteName;
  body["pcName"] = pcName;
  body["corvexaId"] = *id;
  body["recoveryKey"] = *key;
  auto enrolled = postForConfig({}, deadline.client(deps.client), request->Server, "/api/hosts/enroll", body);
  if (!enrolled) return std::unexpected(enrolled.error());
  auto accepted = enrolledSettings(std::move(*enrolled), settings.Server);
  if (!accepted) return std::unexpected(accepted.error());
  if (auto s = saveConfig(*accepted); !s) return s;
  if (auto r = restartEnrollment(deps); !r) return r;
  // Removed last, once the token is saved and the Host restarted. The result is ignored because
  // the enrollment already stands.
  if (auto recovery = hostPath(recoveryFile())) (void)base::removeFileIfExists(*recovery);
  return {};
}

// Runs with the client's own timeout and the caller's stop token, not with the deadline of enroll.
// The record is deleted only after the save and the restart, so a failure before that leaves the
// key for another attempt.
Result<> recoverEnrollment(std::stop_token stop, const config& current, EnrollDeps deps) {
  auto record = readRecovery();
  if (!record) return std::unexpected(record.error());
  if (current.Server != record->Server) return fail("enrollment recovery does not match this PC");
  auto recovered = postForConfig(std::move(stop), deps.client, record->Server, "/api/hosts/recover-enrollment", base::Json{{"recoveryKey", record->Key}});
  if (!recovered) return std::unexpected(recovered.error());
  auto accepted = recoveredSettings(std::move(*recovered), current, record->Server);
  if (!accepted) return std::unexpected(accepted.error());
  if (auto s = saveConfig(*accepted); !s) return s;
  if (auto r = restartEnrollment(deps); !r) return r;
  auto path = hostPath(recoveryFile());
  if (!path) return std::unexpected(path.error());
  // Unlike in enroll, a record that cannot be removed is reported as a failure, although the
  // recovered settings are already saved.
  if (auto rm = base::removeFileIfExists(*path); !rm) return fail(rm.error().message);
  return {};
}

Result<> migrationEnroll(std::string_view jobId, EnrollDeps deps) {
  // Checked before the id becomes part of a path.
  if (!isMigrationJobId(jobId)) return fail("invalid Windows migration identifier");
  auto settings = dataDir();
  // Cuts the last component, so a data folder C:\\A\\B gives C:\\A and the migration folder
  // becomes a sibling of the data folder.
  auto parent = settings.substr(0, settings.rfind('\\'));
  auto migration = platform::fs::joinWindows(parent, "TarnwickMigration");
  auto job = platform::fs::joinWindows(migration, jobId);
  // The outer folder is protected before the job folder inside it, and both before the request is
  // looked at.
  if (auto p = protectDirectory(migration); !p) return p;
  if (auto p = protectDirectory(job); !p) return p;
  auto requestWindows = platform::fs::joinWindows(job, "enrollment.json");
  auto requestPath = hostPath(requestWindows);
  if (!requestPath) return std::unexpected(requestPath.error());
  auto info = platform::fs::lstatPath(requestPath->string(), "enrollment.json");
  if (!info) {
    // Keeps the notFound kind, so a caller can tell an absent request from one that could not be
    // inspected.
    ErrorKind kind = info.error().hasKind(platform::fs::FailureKind::NotFound) ? ErrorKind::notFound : ErrorKind::generic;
    return fail("inspect migration request: " + info.error().message(), kind);
  }
  // Anything but a regular file of at most 8,192 bytes is refused before it is read.
  if (!info->isRegular() || info->size > static_cast<std::int64_t>(kEnrollmentRequestLimit)) return fail("invalid migration request file");
  auto text = base::readFileLimited(*requestPath, kEnrollmentRequestLimit);
  if (!text) return fail(text.error().message);
  auto request = decodeRequest(*text);
  if (!request) return fail("invalid migration request");
  if (request->Server != serviceOrigin()) return fail("migration origin is not approved");
  return enroll(requestWindows, std::move(deps));
}

// Looks only at the stored config and does not ask the service, so a token that the service has
// revoked still passes.
Result<> enrollmentStatus() {
  auto c = readConfig();
  if (!c) return std::unexpected(c.error());
  if (!c->HostToken.starts_with(tokenPrefix(TokenKind::host)) || c->DeviceID.empty() || !validateServer(c->Server)) {
    return fail("existing enrollment needs administrator repair");
  }
  return {};
}

}  // namespace tarnwick::host
