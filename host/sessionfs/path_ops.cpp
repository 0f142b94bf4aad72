/*
 * Carries out single file operations on Windows paths, each inside the access strategy picked for
 * that path. Most go through WithPath, directly or through a wrapper that carries a value out of
 * the callback, and map the path to its host form while the strategy is in force. Opening a root
 * differs: the strategy lives on inside the returned Root, so later work there does not have to
 * choose again. Discovery adds an identity check on top of that.
 */
#include "host/sessionfs/path_ops.h"

#include <algorithm>
#include <random>

#include "host/sessionfs/windows_names.h"
#include "platform/fs/confined_dir.h"
#include "platform/fs/host_files.h"
#include "platform/fs/windows_paths.h"
#include "platform/session/console_session.h"

namespace tarnwick::sessionfs {

using platform::fs::fail;

Status WithPath(std::string_view path, const std::function<Status()>& fn) {
  auto access = forPath(path);
  if (!access) return fail(access.error());
  // The result is held so that the strategy can be closed before returning.
  auto result = (*access)->run(fn);
  (*access)->close();
  return result;
}

namespace {

// Two failures are kept apart: `st` fails only when the strategy could not be chosen or entered,
// and then `out` is empty. A failure of fn itself travels inside `out`.
template <class T, class F>
Result<T> withPathValue(std::string_view path, F&& fn) {
  std::optional<Result<T>> out;
  auto st = WithPath(path, [&]() -> Status {
    out.emplace(fn());
    return {};
  });
  if (!st) return fail(st.error());
  return std::move(*out);
}

std::string randomPart() {
  // One generator per thread, so no lock is needed; the remainder keeps the number to at most 10
  // digits.
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  return std::to_string(gen() % 10000000000ULL);
}

}  // namespace

Result<FileInfo> Lstat(std::string_view path) {
  return withPathValue<FileInfo>(path, [&] { return lstatWindowsPath(path); });
}

Listing ReadDir(std::string_view path) {
  Listing out;
  auto st = WithPath(path, [&]() -> Status {
    auto host = hostPathOf(path);
    if (!host) return fail(host.error());
    auto dir = platform::fs::ConfinedDir::openPath(*host, std::string(path));
    if (!dir) return fail(Failure::path("open", path, dir.error()));
    auto reader = platform::fs::DirectoryReader::open(*dir);
    if (!reader) return fail(reader.error());
    auto batch = reader->next(0);
    out.entries = std::move(batch.entries);
    // EndOfData is the normal end of a listing. Another failure is stored beside the entries read
    // so far, so callers must look at the failure even when entries are present.
    if (batch.failure && !batch.failure->hasKind(FailureKind::EndOfData)) out.failure = batch.failure;
    return {};
  });
  if (!st) out.failure = st.error();
  std::sort(out.entries.begin(), out.entries.end(), [](const FileInfo& a, const FileInfo& b) { return a.name < b.name; });
  return out;
}

Result<std::string> MkdirTemp(std::string_view path, std::string_view pattern) {
  // A separator in the pattern could place the new directory somewhere other than directly inside
  // path.
  if (pattern.find_first_of("\\/") != std::string_view::npos) return fail(FailureKind::Invalid);
  return withPathValue<std::string>(path, [&]() -> Result<std::string> {
    auto host = hostPathOf(path);
    if (!host) return fail(host.error());
    // The last star is replaced: "set-*-tmp" may become "set-4711-tmp", and "run" without a star
    // "run4711". An earlier star stays in the name as it is.
    const auto star = pattern.rfind('*');
    for (int attempt = 0; attempt < 10000; ++attempt) {
      std::string name = star == std::string_view::npos
                             ? std::string(pattern) + randomPart()
                             : std::string(pattern.substr(0, star)) + randomPart() + std::string(pattern.substr(star + 1));
      auto made = platform::fs::makeDirectory(*host + "/" + name, 0700);
      if (made) return platform::fs::joinWindows(path, name);
      // Only a name already taken is worth another draw; other errors end the loop at once. After
      // 10000 taken names the result is Exists.
      if (!made.error().hasKind(FailureKind::Exists)) return fail(Failure::path("mkdirtemp", path, made.error()));
    }
    return fail(Failure::path("mkdirtemp", path, Failure::ofKind(FailureKind::Exists)));
  });
}

Status Remove(std::string_view path) {
  return WithPath(path, [&]() -> Status {
    auto host = hostPathOf(path);
    if (!host) return fail(host.error());
    if (auto st = platform::fs::removePath(*host); !st) return fail(Failure::path("remove", path, st.error()));
    return {};
  });
}

Result<OpenFile> Open(std::string_view path) {
  return withPathValue<OpenFile>(path, [&]() -> Result<OpenFile> {
    auto host = hostPathOf(path);
    if (!host) return fail(host.error());
    auto file = platform::fs::openForReading(*host, std::string(path));
    if (!file) return fail(Failure::path("open", path, file.error()));
    return file;
  });
}

Result<Root> OpenRoot(std::string_view path) {
  bool byDrive = false;
  auto access = forPath(path, &byDrive);
  if (!access) return fail(access.error());
  // The directory is opened under the chosen strategy, which then moves into the Root together
  // with the handle and the flag telling whether the drive alone decided. On failure the strategy
  // is closed here instead.
  auto dir = runFor<platform::fs::ConfinedDir>(**access, [&]() -> Result<platform::fs::ConfinedDir> {
    auto host = hostPathOf(path);
    if (!host) return fail(host.error());
    auto d = platform::fs::ConfinedDir::openPath(*host, cleanWindowsPath(path));
    if (!d) return fail(Failure::path("openroot", path, d.error()));
    return d;
  });
  if (!dir) {
    (*access)->close();
    return fail(dir.error());
  }
  return Root(std::move(*dir), std::move(*access), byDrive);
}

Result<Root> OpenDiscoveryRoot(std::string_view path) {
  auto first = Lstat(path);
  if (!first) return fail(first.error());
  // A link is refused even if it leads to a directory.
  if (!first->isDirectory() || first->isLink()) return fail(FailureKind::Invalid);
  auto root = OpenRoot(path);
  if (!root) return fail(root.error());
  auto dot = root->Lstat(".");
  if (!dot) return fail(dot.error());
  // The path is resolved once by Lstat and again by OpenRoot. Comparing the first entry with the
  // opened root's "." detects a directory replaced between the two steps.
  if (!root->SameFile(*first, *dot)) return fail(FailureKind::Invalid);
  // Opening and closing the directory shows now, rather than at the first listing, whether it can
  // be opened.
  auto dir = root->OpenDirectory();
  if (!dir) return fail(dir.error());
  (void)dir->Close();
  return root;
}

// Uses the process user's own profile, not the console user's. SYSTEM gets false, and so does a
// failed lookup of the user or the profile.
bool CloudHydrationAllowed(std::string_view path) {
  const auto& s = platform::session::sessions();
  auto user = s.processUser();
  if (!user || user->isLocalSystem()) return false;
  auto profile = s.processProfileDirectory();
  if (!profile) return false;
  return profileCloudPath(path, *profile, cloudMarkedPath);
}

}  // namespace tarnwick::sessionfs
