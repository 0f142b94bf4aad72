/*
 * Enrolls a computer through a browser in two separate runs of the agent. The first opens a setup
 * at the service, checks the reply and saves it to a request file; the second reads that file,
 * polls with its token and, once approved, writes an enrollment request and hands it to
 * enrollment. The file is the only state the runs share, so they must come in that order and name
 * the same path. Time comes from the injected clock, against a monotonic deadline.
 */
#include "host/browser_setup.h"

#include <filesystem>

#include "base/files/atomic_file.h"
#include "host/agent_constants.h"
#include "host/data_dir.h"
#include "host/enrollment.h"
#include "host/host_config.h"
#include "platform/network/network_adapters.h"

namespace tarnwick::host {

namespace {

// Bounds the single start request; kPollDeadline covers the whole polling loop.
constexpr auto kBeginDeadline = std::chrono::seconds(15);
constexpr auto kPollDeadline = std::chrono::minutes(15);
constexpr auto kPollSpacing = std::chrono::seconds(3);
constexpr std::size_t kRequestLimit = 8192;
constexpr std::string_view kEnrollmentFile = "browser-enrollment-request.json";

// The host:port of an https URL and the rest, or nothing when it is not one.
struct Link {
  std::string scheme, authority, path, fragment;
  bool query = false;
};

// The fragment is cut off before the query is looked for, so a '?' after '#' belongs to the
// fragment. "host:8443/a?b#c" after the scheme gives authority "host:8443", path "/a", query true
// and fragment "c". An empty authority gives nothing.
std::optional<Link> splitLink(std::string_view url) {
  auto colon = url.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  Link l;
  l.scheme = std::string(url.substr(0, colon));
  auto rest = url.substr(colon + 3);
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    l.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    l.query = true;
    rest = rest.substr(0, q);
  }
  auto slash = rest.find('/');
  l.authority = std::string(rest.substr(0, slash));
  if (slash != std::string_view::npos) l.path = std::string(rest.substr(slash));
  if (l.authority.empty()) return std::nullopt;
  return l;
}

// Shortens the client's timeout to the time left before `deadline`, never lengthens it. With 40 ms
// left, a longer timeout becomes 40 ms; once the deadline has passed, the floor of 1 ms keeps it
// from being zero or negative.
HttpClient within(HttpClient client, const base::Clock& clock, std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.monotonic());
  client.timeout = std::max(std::chrono::milliseconds(1), std::min(client.timeout, left));
  return client;
}

// Removes the files it names when the finish ends, whichever way.
class RemoveOnExit {
 public:
  void add(std::filesystem::path p) { paths_.push_back(std::move(p)); }
  // A failed removal is ignored so that it cannot change the result of the finish.
  ~RemoveOnExit() {
    for (const auto& p : paths_) (void)base::removeFileIfExists(p);
  }

 private:
  std::vector<std::filesystem::path> paths_;
};

}  // namespace

Result<browserSetup> readBrowserSetupStart(std::string_view server, const base::Json& reply) {
  auto link = replyText(reply, "browserUrl");
  auto poll = replyText(reply, "pollToken");
  auto parsed = splitLink(link);
  auto origin = splitLink(server);
  // The authorities are compared character for character, port included. Refusing '@' keeps out
  // user information, which could make the link look as if it led to another host.
  bool ok = parsed && origin && parsed->scheme == "https" && parsed->authority == origin->authority && parsed->authority.find('@') == std::string::npos &&
            parsed->path == "/host-setup.html" && !parsed->query && parsed->fragment.starts_with(tokenPrefix(TokenKind::setup)) &&
            poll.starts_with(tokenPrefix(TokenKind::setupPoll));
  if (!ok) return fail("invalid Host setup response");
  return browserSetup{std::string(server), std::move(link), std::move(poll), replyInteger(reply, "expiresAt").value_or(0)};
}

Result<browserSetup> readBrowserSetupRequest(std::string_view text) {
  auto j = base::parseStrict(text);
  if (!j) return fail(j.error().message);
  return browserSetup{replyText(*j, "server"), replyText(*j, "browserUrl"), replyText(*j, "pollToken"), replyInteger(*j, "expiresAt").value_or(0)};
}

// A missing or null "pending" means approved, so polling stops; a value such as 1 or "yes" is a
// failure, not a guess.
Result<bool> browserSetupPending(const base::Json& reply) {
  if (!reply.is_object()) return fail("invalid Host setup response");
  auto pending = reply.find("pending");
  if (pending == reply.end() || pending->is_null()) return false;
  if (!pending->is_boolean()) return fail("invalid Host setup response");
  return pending->get<bool>();
}

// The server, the data folder, the path and the PC name are all settled before the request, so a
// local mistake fails without opening a setup at the service.
Result<> beginBrowserSetup(std::string_view server, std::string_view path, const BrowserSetupDeps& deps) {
  if (auto v = validateServer(server); !v) return v;
  if (auto p = protectDirectory(dataDir()); !p) return p;
  auto file = commandLinePath(path);
  if (!file) return std::unexpected(file.error());
  Result<std::string> name = deps.hostName ? deps.hostName() : [] () -> Result<std::string> {
    auto n = platform::network::physicalHostName();
    if (!n) return fail(n.error());
    return *n;
  }();
  if (!name) return fail("could not determine this PC's name");
  auto deadline = deps.clock->monotonic() + kBeginDeadline;
  base::Json reply;
  if (auto r = post({}, within(deps.client, *deps.clock, deadline), server, "/api/host-setup/start", "", base::Json{{"pcName", *name}}, &reply); !r) return r;
  auto setup = readBrowserSetupStart(server, reply);
  if (!setup) return std::unexpected(setup.error());
  const std::string& link = setup->BrowserURL;
  base::Json record = base::Json::object();
  record["server"] = std::string(server);
  record["browserUrl"] = link;
  record["pollToken"] = setup->PollToken;
  record["expiresAt"] = setup->ExpiresAt;
  // The request is written before the link, so once the ".url" file has been written the request
  // file is already complete. Mode 0600 is for the owner alone, as the record holds the poll
  // token.
  if (auto w = base::writeFileAtomic(*file, base::dumpCompact(record), 0600); !w) return std::unexpected(fileError(w.error()));
  if (auto w = base::writeFileAtomic(file->string() + ".url", link, 0600); !w) return std::unexpected(fileError(w.error()));
  return {};
}

Result<> finishBrowserSetup(std::string_view path, const BrowserSetupDeps& deps) {
  auto file = commandLinePath(path);
  if (!file) return std::unexpected(file.error());
  // Registered before the first read, so a request that is too large or malformed is removed as
  // well.
  RemoveOnExit cleanup;
  cleanup.add(*file);
  cleanup.add(file->string() + ".url");
  auto text = base::readFileLimited(*file, kRequestLimit);
  if (!text) {
    if (text.error().code == base::FileCode::tooLarge) return fail("invalid Host setup request");
    return std::unexpected(fileError(text.error()));
  }
  auto read = readBrowserSetupRequest(*text);
  if (!read) return std::unexpected(read.error());
  const browserSetup setup = std::move(*read);
  auto deadline = deps.clock->monotonic() + kPollDeadline;
  for (;;) {
    if (deps.clock->monotonic() >= deadline) return fail("Host setup expired; run the installer and sign in again");
    base::Json reply;
    // A failed poll ends the finish at once; it is not retried, and the request file goes with it.
    if (auto r = post({}, within(deps.client, *deps.clock, deadline), setup.Server, "/api/host-setup/poll", "", base::Json{{"pollToken", setup.PollToken}}, &reply);
        !r) {
      return r;
    }
    auto pending = browserSetupPending(reply);
    if (!pending) return std::unexpected(pending.error());
    if (!*pending) {
      base::Json request = base::Json::object();
      request["server"] = setup.Server;
      request["code"] = replyText(reply, "code");
      request["siteName"] = replyText(reply, "siteName");
      request["pcName"] = replyText(reply, "pcName");
      auto target = hostPath(dataFile(kEnrollmentFile));
      if (!target) return std::unexpected(target.error());
      if (auto w = writeStateFile(dataDir(), kEnrollmentFile, base::dumpCompact(request)); !w) return w;
      // Added once the write has succeeded. The destructor runs after the return expression below,
      // so enrollment has finished with the file before it is removed.
      cleanup.add(*target);
      return deps.enroll ? deps.enroll(target->string()) : enroll(target->string());
    }
    // Stops early when another full wait would overrun. At 14 min 58 s it sleeps the last 2 s and
    // fails without polling again; at exactly 14 min 57 s it sleeps 3 s and the check at the top
    // of the loop ends it.
    if (deps.clock->monotonic() + kPollSpacing > deadline) {
      (void)deps.clock->sleepFor(deadline - deps.clock->monotonic(), {});
      return fail("Host setup expired; run the installer and sign in again");
    }
    (void)deps.clock->sleepFor(kPollSpacing, {});
  }
}

}  // namespace tarnwick::host
