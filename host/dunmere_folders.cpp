/*
 * Polls the service for folder commands and answers a listing command with the local drives or one
 * folder's sub-folders. The poll loop reads the configuration, asks, decodes the reply and hands
 * the command to processDunmereFolders, which passes actions on and starts a detached thread for a
 * listing. That thread checks the path, walks down to the folder, posts the report and then clears
 * the shared busy flag. Once set, the flag has to be cleared again, or no later listing would
 * start.
 */
#include "host/dunmere_folders.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/http/http_client.h"
#include "host/dunmere_actions.h"
#include "host/dunmere_scopes.h"
#include "host/server_clock.h"
#include "host/service_request.h"
#include "host/sessionfs/path_ops.h"
#include "platform/fs/windows_paths.h"
#include "base/strings/ascii.h"

namespace tarnwick::host {
namespace {

// The length is given because the set begins with a zero byte, which would otherwise end the
// string at once and leave it empty.
constexpr std::string_view kRefusedCharacters("\0<>\"|?*", 7);

platform::fs::Failure denied() { return platform::fs::Failure::ofKind(platform::fs::FailureKind::Permission); }

// One listing at a time: set from clear in one step, cleared on every way out.
struct listingState {
  std::atomic<bool> busy{false};  // dunmereFolderBusy
  std::mutex mu;
  std::condition_variable idle;
};

// Allocated once and not freed, so a detached listing thread still running at process exit does
// not touch a destroyed mutex.
listingState& listing() {
  static auto* s = new listingState;
  return *s;
}

// The flag is atomic but still changes under the mutex: a waiter that has just tested it and is
// not yet asleep would otherwise miss the wake-up.
void clearBusy() {
  std::lock_guard lock(listing().mu);
  listing().busy.store(false);
  listing().idle.notify_all();
}

}  // namespace

std::optional<std::string> acceptedDunmereFolderPath(std::string_view path) {
  // The length test comes first because the next lines read path[0] to path[2].
  if (path.size() < kDunmereFolderPathMin || path.size() > kDunmereFolderPathMax) return std::nullopt;
  const char d = path[0];
  if (!((d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z')) || path[1] != ':' || path[2] != '\\') return std::nullopt;
  if (path.find_first_of(kRefusedCharacters) != std::string_view::npos) return std::nullopt;
  // The search starts after the drive's own colon; a later one would name an alternate data
  // stream.
  if (path.find(':', 2) != std::string_view::npos) return std::nullopt;
  // Forward slashes separate names on Windows too; they are never part of one.
  if (path.find('/') != std::string_view::npos) return std::nullopt;
  std::string cleaned(path.substr(0, 3));
  std::string_view rest = path.substr(3);
  while (!rest.empty()) {
    const auto at = rest.find('\\');
    const std::string_view comp = rest.substr(0, at);
    rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
    if (comp.empty()) continue;
    // Windows drops trailing dots and spaces from names, so such a name could open another folder
    // than the one checked.
    if (comp == "." || comp == ".." || comp.back() == '.' || comp.back() == ' ') return std::nullopt;
    for (char c : comp)
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    // A length of 3 is the drive root, which already ends in a separator.
    if (cleaned.size() > 3) cleaned.push_back('\\');
    cleaned.append(comp);
  }
  return cleaned;
}

platform::fs::Result<DunmereFolderListing> platformDunmereFolders(const platform::fs::Context& ctx, std::string_view path) {
  DunmereFolderListing out;
  if (path.empty()) {
    for (char c = 'A'; c <= 'Z'; ++c) {
      if (auto st = ctx.err(); !st) return platform::fs::fail(st.error());
      std::string root{c, ':', '\\'};
      if (platformDunmereLocalDrive(root)) out.folders.push_back(std::move(root));
    }
    return out;
  }
  auto cleaned = acceptedDunmereFolderPath(path);
  // The path is tested before its drive, so the first three characters are known to be a drive
  // root.
  if (!cleaned || !platformDunmereLocalDrive(cleaned->substr(0, 3))) return platform::fs::fail(denied());
  return listDunmereDirectories(ctx, *cleaned);
}

platform::fs::Result<DunmereFolderListing> listDunmereDirectories(const platform::fs::Context& ctx, std::string_view folder) {
  // Checked again because this function can be called on its own, and the walk below relies on the
  // cleaned form without empty, dot or dot-dot names.
  auto cleaned = acceptedDunmereFolderPath(folder);
  if (!cleaned) return platform::fs::fail(denied());
  const std::string drive = cleaned->substr(0, 3);
  // The drive root, then each name below it, one real folder at a time through the
  // folder already held: a link or junction anywhere on the way refuses the listing.
  auto root = sessionfs::OpenRoot(drive);
  if (!root) return platform::fs::fail(root.error());
  {
    auto dot = root->Lstat(".");
    if (!dot) return platform::fs::fail(dot.error());
    if (!platform::fs::realDirectory(*dot)) return platform::fs::fail(denied());
  }
  std::string_view rest = std::string_view(*cleaned).substr(3);
  while (!rest.empty()) {
    if (auto st = ctx.err(); !st) return platform::fs::fail(st.error());
    const auto at = rest.find('\\');
    const std::string comp(rest.substr(0, at));
    rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
    auto entry = root->Lstat(comp);
    if (!entry) return platform::fs::fail(entry.error());
    if (!platform::fs::realDirectory(*entry)) return platform::fs::fail(denied());
    auto child = root->OpenRoot(comp);
    if (!child) return platform::fs::fail(child.error());
    // The opened folder is compared with the entry seen before the open; if the name was swapped
    // for another folder in between, sameFile fails.
    auto dot = child->Lstat(".");
    if (!dot) return platform::fs::fail(dot.error());
    if (!platform::fs::realDirectory(*dot) || !platform::fs::sameFile(*dot, *entry)) return platform::fs::fail(denied());
    (void)root->Close();
    // The child replaces its parent, so the next name is looked up from the folder just checked
    // and not from the drive root again.
    root = std::move(child);
  }
  auto dir = root->OpenDirectory();
  if (!dir) return platform::fs::fail(dir.error());
  std::vector<platform::fs::FileInfo> entries;
  std::optional<platform::fs::Failure> failure;
  // Reads up to 4,097 entries, so a folder with exactly 4,096 is not marked truncated. Once 4,096
  // are held, the last request asks for 1.
  while (entries.size() < kDunmereFolderEntries + 1) {
    const int want = static_cast<int>(std::min<std::size_t>(256, kDunmereFolderEntries + 1 - entries.size()));
    auto batch = dir->Read(want);
    for (auto& e : batch.entries) entries.push_back(std::move(e));
    // Looked at after the entries are taken, as a batch may bring both. End of data is the normal
    // finish; another failure discards the whole listing.
    if (batch.failure) {
      if (!batch.failure->hasKind(platform::fs::FailureKind::EndOfData)) failure = batch.failure;
      break;
    }
    // An empty batch without a failure would otherwise keep the loop turning.
    if (batch.entries.empty()) break;
  }
  (void)dir->Close();
  if (failure) return platform::fs::fail(*failure);
  DunmereFolderListing out;
  out.truncated = entries.size() > kDunmereFolderEntries;
  if (entries.size() > kDunmereFolderEntries) entries.resize(kDunmereFolderEntries);
  for (const auto& e : entries) {
    if (auto st = ctx.err(); !st) return platform::fs::fail(st.error());
    if (!platform::fs::realDirectory(e)) continue;
    // Tested only when a further real folder turns up: 200 sub-folders are a full list, the 201st
    // marks it truncated.
    if (out.folders.size() == kDunmereListedFolders) {
      out.truncated = true;
      break;
    }
    out.folders.push_back(platform::fs::joinWindows(*cleaned, e.name));
  }
  // Sorting follows the cut, so a truncated list holds the first folders the directory gave, not
  // the first by name.
  std::stable_sort(out.folders.begin(), out.folders.end(), [](const std::string& a, const std::string& b) { return base::asciiLower(a) < base::asciiLower(b); });
  return out;
}

base::Json dunmereFolderReport(const std::string& requestId, const platform::fs::Result<DunmereFolderListing>& result) {
  // The failure's kind and text are not sent; whatever went wrong is reported as the same word.
  if (!result) return base::Json{{"requestId", requestId}, {"folders", base::Json::array()}, {"error", "unavailable"}, {"truncated", false}};
  return base::Json{{"requestId", requestId}, {"folders", result->folders}, {"error", ""}, {"truncated", result->truncated}};
}

void processDunmereFolders(std::stop_token stop, const std::optional<dunmereFolderCommand>& command, const config& c, DunmereQueues& queues) {
  // Actions leave before the listing tests, so a running listing does not hold them back here.
  if (command && !command->kind.empty()) {
    processDunmereAction(std::move(stop), *command, c, queues);
    return;
  }
  if (!command || command->id.size() != 36) return;
  // An expired command is dropped before the busy flag is taken, and no report is sent for it.
  if (dunmereCommandLifetime(command, std::chrono::system_clock::now(), kDunmereListingLifetime) <= std::chrono::milliseconds(0)) return;
  // After this exchange the flag belongs to this command: the thread clears it after posting, or
  // the catch does when the thread cannot be started.
  bool expected = false;
  if (!listing().busy.compare_exchange_strong(expected, true)) return;
  try {
    // The thread outlives this call, so it holds its own copies of the command and configuration.
    // The time limit starts inside it and covers the listing, not the post.
    std::thread([stop, cmd = *command, c] {
      const platform::fs::Context ctx(stop, std::chrono::steady_clock::now() + kDunmereListingTime);
      auto result = platformDunmereFolders(ctx, cmd.path);
      (void)post(stop, serviceClient(), c.Server, kDunmereFoldersPath, c.HostToken, dunmereFolderReport(cmd.id, result));
      clearBusy();
    }).detach();
  } catch (...) {
    clearBusy();
  }
}

void waitDunmereFolderListingForTesting() {
  std::unique_lock lock(listing().mu);
  // Returns at once when nothing runs, and gives up silently after 60 seconds.
  listing().idle.wait_for(lock, std::chrono::seconds(60), [] { return !listing().busy.load(); });
}

void runDunmereFolderCommands(std::stop_token stop, DunmereQueues& queues, base::Clock& clock, const std::function<void(std::chrono::seconds)>& waited) {
  while (!stop.stop_requested()) {
    // The 30-second pause stands unless a reply parses and its command is an object, null or
    // absent; only then does the next poll follow after 1 second.
    std::chrono::seconds pause = kDunmerePollBackoff;
    auto c = readConfig();
    if (c && validateServer(c->Server)) {
      base::http::Request request;
      std::string server = c->Server;
      while (!server.empty() && server.back() == '/') server.pop_back();
      // The command path begins with a slash, which is why trailing ones were removed from the
      // server address.
      request.url = server + kDunmereFolderCommandPath;
      request.headers.emplace_back("Authorization", "Bearer " + c->HostToken);
      request.timeout = kDunmerePollClientTime;
      request.connectTimeout = kDunmerePollClientTime;
      request.caFile = serviceClient().caFile;
      request.httpsOnly = true;
      request.maxResponseBytes = kDunmerePollReplyLimit;
      request.stop = stop;
      auto response = base::http::perform(request);
      if (response && response->status == 200) {
        // Done before the body is judged, so the date of a 200 reply counts even when its body is
        // refused.
        serverClock().observeServerClock(response->header("date").value_or(""), localNow());
        base::StrictJsonOptions options;
        options.maxBytes = kDunmerePollReplyLimit;
        auto body = base::parseStrict(response->body, options);
        if (body && body->is_object()) {
          const auto it = body->find("command");
          std::optional<dunmereFolderCommand> command;
          bool ok = true;
          if (it != body->end() && it->is_object()) command = decodeDunmereFolderCommand(*it);
          else if (it != body->end() && !it->is_null()) ok = false;
          if (ok) {
            processDunmereFolders(stop, command, *c, queues);
            pause = kDunmerePollNext;
          }
        }
      }
    }
    if (waited) waited(pause);
    clock.sleepFor(pause, stop);
  }
}

}  // namespace tarnwick::host
