/*
 * Carries one phone pairing from the first request to enrollment. The manager takes its mutex and
 * hands each action to Core::handle, which loads the saved record, drops it when it is expired or
 * the computer is enrolled, checks the owner and then calls the pairing service. Start creates the
 * record, status polls it, and finish trades it for an enrollment code. That code goes through a
 * request file to a detached thread, which takes the same mutex to publish its outcome. The record
 * is kept on disk, so a restarted process can resume the pairing.
 */
#include "host/phone_setup.h"

#include <condition_variable>
#include <thread>

#include "base/files/atomic_file.h"
#include "base/strings/ascii.h"
#include "host/agent_constants.h"
#include "host/data_dir.h"
#include "host/host_config.h"
#include "host/host_control_request.h"
#include "platform/fs/windows_paths.h"
#include "platform/network/network_adapters.h"

namespace tarnwick::host {

namespace {

constexpr std::size_t kSetupFileLimit = 16384;
constexpr std::string_view kSetupFile = "phone-setup.json";
constexpr std::string_view kRequestFile = "phone-enrollment-request.json";
// Service calls run with the manager's mutex held, so this also limits how long one call keeps
// other requests waiting.
constexpr auto kCallDeadline = std::chrono::seconds(12);
// 16 minutes: a start reply that expires further ahead is refused.
constexpr std::int64_t kLongestPairingMs = 960000;

const char* const kScanMessage = "Scan the QR code with your phone and approve this computer.";
const char* const kCancelledMessage = "Setup cancelled. No computer was added.";
const char* const kFinishingMessage = "Finishing this computer's registration\u2026";
const char* const kExpiredMessage = "Approval expired or was revoked. Start a new request.";
const char* const kRetryMessage = "Registration did not finish. Check the connection, then retry Finish.";
const char* const kReadyMessage = "This computer is ready for authorized support.";

// The cast matters because isalnum is undefined for negative char values.
bool urlSafe(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_'; }

// The lead byte gives the length n and each following byte adds six bits. For E2 82 AC, n is 3 and
// cp goes from 0x2 to 0x82 to 0x20AC.
bool validUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // Zero marks a byte that cannot start a sequence, such as 0x80. It is refused below, before i
    // could advance by nothing.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d >> 6) != 2) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Refuses overlong forms, surrogates and values above U+10FFFF. C0 AF, for example, decodes to
    // 0x2F with n of 2, which is below 0x80.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

// The parts of an absolute URL that the checks look at.
struct UrlParts {
  std::string scheme, userInfo, hostPort, path, query, fragment;
  bool hasQuery = false;
  bool hasFragment = false;
};

// Cuts the fragment off first and the query second, so a '?' after '#' stays in the fragment and a
// '/' in either cannot shift the path. After the two slashes, "host:8/p?q#f" gives hostPort
// "host:8", path "/p", query "q" and fragment "f".
std::optional<UrlParts> splitUrl(std::string_view url) {
  UrlParts u;
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  u.scheme = std::string(url.substr(0, colon));
  for (char& c : u.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    u.hasFragment = true;
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.hasQuery = true;
    u.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  auto slash = rest.find('/');
  auto authority = rest.substr(0, slash);
  u.path = slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    // The '@' is kept, so even an empty user name leaves userInfo non-empty and fails the callers'
    // empty() test.
    u.userInfo = std::string(authority.substr(0, at + 1));
    authority = authority.substr(at + 1);
  }
  if (authority.empty()) return std::nullopt;
  // Browsers read a backslash as a slash, so accepting one here could make this check and the
  // browser see different hosts.
  for (char c : authority) {
    if (static_cast<unsigned char>(c) <= 32 || c == '\\') return std::nullopt;
  }
  u.hostPort = std::string(authority);
  return u;
}

// Five upper-case hex digits, a hyphen and five more, as in "0A1B2-C3D4E". The length is tested
// first so that code[5] exists.
bool pairCodeForm(std::string_view code) {
  if (code.size() != 11 || code[5] != '-') return false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (i == 5) continue;
    char c = code[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// A QR symbol of version v has 17 + 4v modules a side, so 21 to 81 covers versions 1 to 16. A side
// of 25 passes, 23 does not.
bool qrForm(const std::vector<std::string>& qr) {
  auto n = qr.size();
  if (n < 21 || n > 81 || (n - 21) % 4 != 0) return false;
  for (const auto& row : qr) {
    if (row.size() != n || row.find_first_not_of("01") != std::string::npos) return false;
  }
  return true;
}

std::int64_t nowMs(const base::Clock& clock) { return duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count(); }

}  // namespace

bool tokenOfKind(std::string_view token, TokenKind kind) {
  auto prefix = tokenPrefix(kind);
  // An empty prefix is refused, since otherwise a bare run of 43 characters would match without
  // naming its kind.
  if (prefix.empty() || !token.starts_with(prefix) || token.size() != prefix.size() + 43) return false;
  for (char c : token.substr(prefix.size())) {
    if (!urlSafe(c)) return false;
  }
  return true;
}

base::Json phoneSetupToJson(const phoneSetup& s) {
  base::Json j = base::Json::object();
  j["owner"] = s.Owner;
  j["phoneUrl"] = s.PhoneURL;
  j["pollToken"] = s.PollToken;
  j["pairCode"] = s.PairCode;
  j["pcName"] = s.PCName;
  j["expiresAt"] = s.ExpiresAt;
  j["qr"] = s.QR;
  // The key is written only once a code was handed out. After a reload its presence is what
  // separates "retry" from "pending".
  if (s.Enrollment) {
    base::Json e = base::Json::object();
    e["server"] = s.Enrollment->Server;
    e["code"] = s.Enrollment->Code;
    e["siteName"] = s.Enrollment->SiteName;
    e["pcName"] = s.Enrollment->PCName;
    j["enrollment"] = e;
  }
  return j;
}

Result<phoneSetup> phoneSetupFromJson(const base::Json& j) {
  auto bad = [] { return fail("invalid pairing record"); };
  if (!j.is_object()) return bad();
  phoneSetup s;
  // A missing or null key succeeds and leaves the field empty, so required content is left to
  // validPairingResponse.
  auto text = [&](const base::Json& o, const char* key, std::string& into) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    into = it->get<std::string>();
    return true;
  };
  if (!text(j, "owner", s.Owner) || !text(j, "phoneUrl", s.PhoneURL) || !text(j, "pollToken", s.PollToken) || !text(j, "pairCode", s.PairCode) ||
      !text(j, "pcName", s.PCName)) {
    return bad();
  }
  if (auto it = j.find("expiresAt"); it != j.end() && !it->is_null()) {
    auto n = replyInteger(j, "expiresAt");
    if (!n) return bad();
    s.ExpiresAt = *n;
  }
  if (auto it = j.find("qr"); it != j.end() && !it->is_null()) {
    // Limits the copying to the largest side qrForm accepts; the shape itself is checked later.
    if (!it->is_array() || it->size() > 81) return bad();
    for (const auto& row : *it) {
      if (!row.is_string()) return bad();
      s.QR.push_back(row.get<std::string>());
    }
  }
  if (auto it = j.find("enrollment"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return bad();
    enrollmentRequest e;
    if (!text(*it, "server", e.Server) || !text(*it, "code", e.Code) || !text(*it, "siteName", e.SiteName) || !text(*it, "pcName", e.PCName)) return bad();
    s.Enrollment = e;
  }
  return s;
}

bool validPhoneName(std::string_view name) {
  // The limit counts code points, not bytes: 100 two-byte letters pass although they take 200
  // bytes.
  if (base::asciiTrim(name).empty() || !validUtf8(name) || codePointCount(name) > 100) return false;
  // Testing single bytes is enough, because every byte of a multi-byte UTF-8 character is 0x80 or
  // higher.
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) return false;
  }
  return true;
}

// Judges both a fresh start reply and a record read back from disk, so a changed file meets the
// same rules. Expiry and owner are not looked at here; Core::handle checks those.
bool validPairingResponse(const phoneSetup& s, std::string_view server) {
  auto page = splitUrl(s.PhoneURL);
  auto origin = splitUrl(server);
  if (!page || !origin) return false;
  if (page->scheme != "https" || page->hostPort != origin->hostPort) return false;
  if (!page->userInfo.empty() || page->hasQuery || page->path != "/host-approve.html") return false;
  // The setup token sits in the fragment, which a browser does not include in its request.
  if (!page->hasFragment || !tokenOfKind(page->fragment, TokenKind::setup)) return false;
  return tokenOfKind(s.PollToken, TokenKind::setupPoll) && pairCodeForm(s.PairCode) && validPhoneName(s.PCName) && qrForm(s.QR);
}

Result<std::string> parsePhoneInvitation(std::string_view text, std::string_view serviceOrigin) {
  auto trimmed = base::asciiTrim(text);
  std::string token;
  if (trimmed.starts_with("https://")) {
    auto link = splitUrl(trimmed);
    auto origin = splitUrl(serviceOrigin);
    // Drops the port, so "host:8443" and "host" compare equal, whereas validPairingResponse
    // compares the port too.
    auto host = [](const std::string& hostPort) { return hostPort.substr(0, hostPort.rfind(':') == std::string::npos ? hostPort.size() : hostPort.rfind(':')); };
    if (!link || !origin || host(link->hostPort) != host(origin->hostPort) || !link->userInfo.empty() || link->path != "/install.html" || link->hasQuery) {
      return fail("use a Tarnwick invitation code or link");
    }
    token = link->fragment;
  } else {
    // Text that is not a link is taken as the bare code; tokenOfKind below judges both forms.
    token = std::string(trimmed);
  }
  if (!tokenOfKind(token, TokenKind::invite)) return fail("use a valid Tarnwick invitation code or link");
  return token;
}

// The mutex guards the fields from initialised to message. The constructor sets deps and weak once
// and they are only read afterwards, so the background thread may use deps.enroll without the
// lock.
struct phoneSetupManager::Core {
  PhoneSetupDeps deps;
  std::mutex mu;
  std::condition_variable settled;
  // Set only after the data directory was protected, so a failure is tried again on the next
  // request.
  bool initialised = false;
  std::optional<phoneSetup> pending;
  // True from a successful finish until the thread reports. It is not saved, so after a restart a
  // record with an Enrollment counts as "retry".
  bool finishing = false;
  std::string message;
  std::weak_ptr<Core> weak;

  Result<std::filesystem::path> file(std::string_view name) {
    auto p = hostPath(dataFile(name));
    if (!p) return std::unexpected(p.error());
    return *p;
  }
  Result<> removeFile(std::string_view name) {
    auto p = file(name);
    if (!p) return std::unexpected(p.error());
    if (auto r = base::removeFileIfExists(*p); !r) return std::unexpected(fileError(r.error()));
    return {};
  }
  // Needs pending to be set. Writing beside the file and renaming keeps the old record whole if
  // the write fails halfway.
  Result<> save() {
    auto p = file(kSetupFile);
    if (!p) return std::unexpected(p.error());
    auto temporary = p->string() + ".tmp";
    if (auto w = writeStateFile(dataDir(), std::string(kSetupFile) + ".tmp", base::dumpCompact(phoneSetupToJson(*pending))); !w) return w;
    std::error_code ec;
    std::filesystem::rename(temporary, *p, ec);
    if (ec) {
      std::filesystem::remove(temporary, ec);
      return fail("could not save the pending setup");
    }
    return {};
  }

  Result<> call(const std::string& name, const base::Json& payload, base::Json* out) {
    // Works on a copy so that deps.client keeps its own timeout; one already below 12 seconds is
    // left as it is.
    HttpClient client = deps.client;
    client.timeout = std::min<std::chrono::milliseconds>(client.timeout, kCallDeadline);
    return post({}, client, deps.server, "/api/host-pairing/" + name, "", payload, out);
  }

  // Builds the answer for the local caller. The poll token, the owner and the enrollment code are
  // left out.
  base::Json publicResult(const std::string& phase, const base::Json* passThrough = nullptr) {
    base::Json r = base::Json::object();
    r["phase"] = phase;
    r["message"] = message;
    if (pending) {
      r["phoneUrl"] = pending->PhoneURL;
      r["pairCode"] = pending->PairCode;
      r["pcName"] = pending->PCName;
      r["expiresAt"] = pending->ExpiresAt;
      r["qr"] = pending->QR;
      if (pending->Enrollment) r["friendlyName"] = pending->Enrollment->SiteName;
    }
    if (passThrough != nullptr && passThrough->is_object()) {
      // Only these two keys of the service's reply are passed on, whatever else it holds.
      for (const char* key : {"groupName", "approved"}) {
        if (auto it = passThrough->find(key); it != passThrough->end()) r[key] = *it;
      }
    }
    return r;
  }

  // Memory is cleared even if the file cannot be removed; a file left behind is loaded and judged
  // again by a later request.
  void drop() {
    pending.reset();
    (void)removeFile(kSetupFile);
  }

  void enrollInBackground(const std::string& requestPath) {
    // The thread holds its own strong reference, so Core outlives the manager if that is destroyed
    // during enrollment.
    std::thread([self = weak.lock(), requestPath] {
      // Runs without the lock, so requests arriving meanwhile can be answered with "finishing".
      auto outcome = self->deps.enroll(requestPath);
      std::lock_guard lock(self->mu);
      self->finishing = false;
      (void)self->removeFile(kRequestFile);
      // An error counts as failure only if the computer is not enrolled either. On failure the
      // record and its Enrollment stay, so the user can retry.
      if (!outcome && !self->deps.enrolled()) {
        self->message = kRetryMessage;
      } else {
        self->drop();
        self->message = kReadyMessage;
      }
      self->settled.notify_all();
    }).detach();
  }

  Result<base::Json> handle(const hostControlRequest& r, const std::string& owner);
};

// The shared checks run in a fixed order before the action. Enrolled comes before loading, so a
// leftover record cannot block a finished computer. Expiry comes before the owner test, so one
// user's expired pairing does not lock out another.
Result<base::Json> phoneSetupManager::Core::handle(const hostControlRequest& r, const std::string& owner) {
  static const char* const kActions[] = {"host-pair-start", "host-pair-status", "host-pair-cancel", "host-pair-finish", "host-pair-invitation"};
  bool known = false;
  for (const char* a : kActions) known = known || r.Action == a;
  // A name is allowed only with finish, and an invitation or approval only with the invitation
  // action.
  bool shapeOk = r.Invitation.size() <= 512 && codePointCount(r.Name) <= 100 && (r.Name.empty() || r.Action == "host-pair-finish") &&
                 ((r.Invitation.empty() && !r.Approve) || r.Action == "host-pair-invitation");
  if (!known || !shapeOk || owner.empty()) return fail("invalid setup request");
  if (!initialised) {
    if (auto p = protectDirectory(dataDir()); !p) return std::unexpected(p.error());
    initialised = true;
  }
  if (deps.enrolled()) {
    drop();
    return publicResult("complete");
  }
  if (!pending) {
    auto p = file(kSetupFile);
    if (!p) return std::unexpected(p.error());
    auto text = base::readFileLimited(*p, kSetupFileLimit);
    // A missing file just means that no pairing is pending, and an oversized one is reported
    // further down as an invalid record.
    if (!text && text.error().code != base::FileCode::notFound && text.error().code != base::FileCode::tooLarge) {
      return std::unexpected(fileError(text.error()));
    }
    if (text) {
      base::StrictJsonOptions options;
      options.maxBytes = kSetupFileLimit;
      auto j = base::parseStrict(*text, options);
      auto saved = j ? phoneSetupFromJson(*j) : Result<phoneSetup>(fail("invalid"));
      // The file stays in place, so later requests fail the same way until it changes or the
      // computer is enrolled.
      if (!saved || !validPairingResponse(*saved, deps.server)) return fail("saved setup is invalid; contact your support administrator");
      pending = *saved;
    } else if (text.error().code == base::FileCode::tooLarge) {
      return fail("saved setup is invalid; contact your support administrator");
    }
  }
  // A running enrollment is exempt, so the record is still there when the thread reports.
  if (pending && nowMs(*deps.clock) >= pending->ExpiresAt && !finishing) drop();
  // Each caller is the account the pipe saw, so one local user cannot drive another's pairing.
  if (pending && pending->Owner != owner) return fail("another local user is completing Host setup");

  // Repeating start is harmless: an existing pairing is returned as it stands and the service is
  // not asked for another.
  if (r.Action == "host-pair-start") {
    if (!pending) {
      auto name = deps.hostName();
      if (!name) return std::unexpected(name.error());
      base::Json reply;
      if (auto c = call("start", base::Json{{"pcName", *name}}, &reply); !c) return std::unexpected(c.error());
      auto started = phoneSetupFromJson(reply);
      auto now = nowMs(*deps.clock);
      // With now at 1000000, an expiry from 1000001 to 1960000 is accepted.
      if (!started || !validPairingResponse(*started, deps.server) || started->ExpiresAt <= now || started->ExpiresAt > now + kLongestPairingMs) {
        return fail("invalid approval request from server");
      }
      // The parser would also read an owner and an enrollment from the reply, so both are replaced
      // with local values.
      started->Owner = owner;
      started->Enrollment.reset();
      pending = *started;
      if (auto s = save(); !s) {
        // A pairing that could not be saved is forgotten, so the next start asks for a new one.
        pending.reset();
        return std::unexpected(s.error());
      }
      message = kScanMessage;
    }
    if (finishing) return publicResult("finishing");
    return publicResult(pending->Enrollment ? "retry" : "pending");
  }
  if (!pending) return publicResult("idle");
  if (finishing) return publicResult("finishing");
  base::Json body = base::Json::object();
  body["pollToken"] = pending->PollToken;

  if (r.Action == "host-pair-cancel") {
    // Once an enrollment code was handed out, the pairing can only go forward.
    if (pending->Enrollment) return fail("enrollment is already finishing; retry Finish");
    // The service is told first; if that fails, the local record remains and cancel can be
    // repeated.
    if (auto c = call("cancel", body, nullptr); !c) return std::unexpected(c.error());
    pending.reset();
    message = kCancelledMessage;
    if (auto removed = removeFile(kSetupFile); !removed) return std::unexpected(removed.error());
    return publicResult("idle");
  }
  if (r.Action == "host-pair-finish") {
    if (!validPhoneName(r.Name)) return fail("enter a computer name of 1 to 100 characters");
    std::string trimmed(base::asciiTrim(r.Name));
    body["pcName"] = trimmed;
    base::Json reply;
    if (auto c = call("finish", body, &reply); !c) return std::unexpected(c.error());
    auto code = replyText(reply, "code");
    // The reply must repeat the trimmed name and the computer name, so a code issued for something
    // else is refused before anything is stored.
    if (!tokenOfKind(code, TokenKind::enrollment) || replyText(reply, "siteName") != trimmed || replyText(reply, "pcName") != pending->PCName) {
      return fail("invalid enrollment approval");
    }
    pending->Enrollment = enrollmentRequest{deps.server, code, trimmed, pending->PCName};
    // Saved before the thread starts: if the process ends during enrollment, the next one finds
    // the Enrollment and offers a retry.
    if (auto s = save(); !s) return std::unexpected(s.error());
    base::Json request = base::Json::object();
    request["server"] = deps.server;
    request["code"] = code;
    request["siteName"] = trimmed;
    request["pcName"] = pending->PCName;
    if (auto w = writeStateFile(dataDir(), kRequestFile, base::dumpCompact(request)); !w) return std::unexpected(w.error());
    auto requestPath = file(kRequestFile);
    if (!requestPath) return std::unexpected(requestPath.error());
    // The mutex is still held here, so the thread cannot clear this flag before it is set.
    finishing = true;
    message = kFinishingMessage;
    enrollInBackground(requestPath->string());
    return publicResult("finishing");
  }
  if (r.Action == "host-pair-status") {
    base::Json reply;
    auto c = call("poll", body, &reply);
    if (!c) {
      const Error* api = c.error().find(ErrorKind::api);
      // Without an Enrollment, 403 or 410 ends the pairing, and the cancel result does not matter
      // because the record is dropped anyway. With one, the error is returned and the record kept
      // for a retry.
      if (api != nullptr && (api->status == 403 || api->status == 410) && !pending->Enrollment) {
        (void)call("cancel", body, nullptr);
        drop();
        message = kExpiredMessage;
        return publicResult("idle");
      }
      return std::unexpected(c.error());
    }
    auto phase = replyText(reply, "phase");
    if (phase != "pending" && phase != "approved" && phase != "finishing") return fail("invalid approval status");
    // No local thread is running at this point, as that case returned above, so the user has to
    // start the last step again.
    if (phase == "finishing" && pending->Enrollment) phase = "retry";
    return publicResult(phase, &reply);
  }
  if (r.Action == "host-pair-invitation") {
    auto token = parsePhoneInvitation(r.Invitation, serviceOrigin());
    if (!token) return std::unexpected(token.error());
    body["inviteToken"] = *token;
    body["approve"] = r.Approve;
    base::Json reply;
    if (auto c = call("invitation", body, &reply); !c) return std::unexpected(c.error());
    return publicResult(r.Approve ? "approved" : "invitation", &reply);
  }
  // The list of actions at the top refuses other names, so this is reached only if one is added
  // there without a branch here.
  return fail("unsupported setup action");
}

phoneSetupManager::phoneSetupManager(PhoneSetupDeps deps) : core_(std::make_shared<Core>()) {
  if (deps.server.empty()) deps.server = serviceOrigin();
  if (!deps.enroll) deps.enroll = [](const std::string& path) { return enroll(path); };
  if (!deps.enrolled) deps.enrolled = [] {
    // A configuration that cannot be read counts as not enrolled.
    auto c = readConfig();
    return c && !c->HostToken.empty();
  };
  if (!deps.hostName) deps.hostName = []() -> Result<std::string> {
    auto name = platform::network::physicalHostName();
    if (!name) return fail(name.error());
    return *name;
  };
  core_->deps = std::move(deps);
  // Can only be set here, once the shared pointer that owns Core exists.
  core_->weak = core_;
}

// Does not wait for a running enrollment.
phoneSetupManager::~phoneSetupManager() = default;

Result<base::Json> phoneSetupManager::handle(const std::string& action, const std::string& name, const std::string& invitation, bool approve,
                                             const std::string& owner) {
  // Held for the whole request, so actions run strictly one after another.
  std::lock_guard lock(core_->mu);
  return core_->handle(hostControlRequest{action, name, invitation, approve}, owner);
}

bool phoneSetupManager::waitUntilSettledForTesting(std::chrono::milliseconds limit) {
  std::unique_lock lock(core_->mu);
  // Waiting releases the mutex, which the thread needs to finish. The condition is tested first,
  // so an idle manager returns at once.
  return core_->settled.wait_for(lock, limit, [&] { return !core_->finishing; });
}

}  // namespace tarnwick::host
