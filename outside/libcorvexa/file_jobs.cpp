/*
 * Copies files between two sides, this computer and the peer, whose files live in a folder tree on
 * the host, and reports each copy as events to the session. A FileSide translates between the
 * paths the UI shows and host paths. FileJobs keeps one job per session and id: send builds it,
 * and stepJob moves it on by one chunk, question or file. The pace decides who calls stepJob:
 * below zero runToEnd does so at once, above zero the ticker thread does, and at zero only calls
 * of step. The ticker works under the core's mutex, so other users of the job map must hold it
 * too.
 */
#include "outside/libcorvexa/file_jobs.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/strings/device_names.h"
#include "platform/fs/known_folders.h"
#include "platform/fs/windows_paths.h"

namespace tarnwick::standin {


namespace {

// Limits both a folder listing and the files of one job; runToEnd derives its bound on rounds from
// it.
constexpr size_t kMaxFiles = 10000;
constexpr const char* kPeerWindowsHome = "C:\\Users\\standin";

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The parts of a Windows drive path (C:\a\b -> "C", "a", "b"); none for anything else, for
// "." or ".." parts and for characters Windows refuses in names.
std::optional<std::vector<std::string>> windowsParts(const std::string& path) {
  // Drive-relative paths such as "C:foo" are refused by the next check, while "C:" alone is
  // accepted and yields just "C".
  if (path.size() < 2 || !isDriveLetter(path[0]) || path[1] != ':') return std::nullopt;
  if (path.size() > 2 && path[2] != '\\' && path[2] != '/') return std::nullopt;
  // The drive letter is made upper case so that "c:\a" and "C:\a" lead to the same folder on a
  // host that tells the two apart.
  std::vector<std::string> parts{std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(path[0]))))};
  std::string part;
  // Runs one past the end, where a separator is assumed, so the last part is stored by the same
  // branch as the others. Empty parts are dropped: "c:/a//b" gives "C", "a", "b".
  for (size_t i = 2; i <= path.size(); ++i) {
    const char c = i < path.size() ? path[i] : '\\';
    if (c == '\\' || c == '/') {
      if (part == "." || part == "..") return std::nullopt;
      if (!part.empty()) parts.push_back(part);
      part.clear();
      continue;
    }
    if (c == '\0' || std::string_view("<>:\"|?*").find(c) != std::string_view::npos) return std::nullopt;
    part += c;
  }
  return parts;
}

// Whether `path` (made canonical) lies in `root` or is it.
bool within(const std::filesystem::path& root, const std::filesystem::path& path) {
  // Compares whole path elements, not characters, so "/x/root2" does not count as lying in
  // "/x/root".
  const auto [end, _] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return end == root.end();
}

// Links and ".." are resolved on both paths before they are compared, since a link inside the tree
// may point out of it. The weak form accepts a tail that does not exist yet, which a copy's target
// needs. An error counts as outside.
std::optional<std::filesystem::path> confined(const std::filesystem::path& root, const std::filesystem::path& wanted) {
  std::error_code ec;
  const auto base = std::filesystem::weakly_canonical(root, ec);
  if (ec) return std::nullopt;
  const auto real = std::filesystem::weakly_canonical(wanted, ec);
  if (ec || !within(base, real)) return std::nullopt;
  return real;
}

int64_t seconds(const std::filesystem::path& p) {
  std::error_code ec;
  const auto t = std::filesystem::last_write_time(p, ec);
  if (ec) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::file_clock::to_sys(t).time_since_epoch())
      .count();
}

bool sameContent(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec;
  // Different sizes settle the question without reading. Equal sizes are also required by the
  // std::equal below, which has no end for the second file.
  if (std::filesystem::file_size(a, ec) != std::filesystem::file_size(b, ec) || ec) return false;
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  return std::equal(std::istreambuf_iterator<char>(x), std::istreambuf_iterator<char>(),
                    std::istreambuf_iterator<char>(y));
}

// Unset, empty, non-numeric, zero and negative values all give -1, meaning jobs run to their end
// at once. A pace of 0, where jobs wait for step, can therefore be set only through setPace.
int startingPace() {
  const char* text = std::getenv("CORVEXA_STANDIN_FILE_PACE_MS");
  if (!text || !*text) return -1;
  const int pace = std::atoi(text);
  return pace > 0 ? pace : -1;
}

}  // namespace

// On the peer's Windows side each part becomes a folder under the root, the drive included:
// "C:\a\b" is root/C/a/b. A path that names nothing usable gives nullopt, which callers must
// check.
std::optional<std::filesystem::path> FileSide::toHost(const std::string& path) const {
  if (path.empty()) return std::nullopt;
  if (windows) {
    if (auto parts = windowsParts(path)) {
      if (local) {
        auto host = platform::fs::toHostPath(path);
        if (!host) return std::nullopt;
        return confined(root, *host);
      }
      std::filesystem::path host = root;
      for (const auto& p : *parts) host /= p;
      return confined(root, host);
    }
  }
  // Host paths: this computer's as they are, the peer's only inside its tree.
  if (path.front() != '/' || path == "/") return std::nullopt;
  if (local) return std::filesystem::path(path);
  return confined(root, std::filesystem::path(path));
}

// Reverses the mapping for paths under the root: root/C/a/b becomes "C:\a\b" and root/C becomes
// "C:\". Anything outside the root, or not below a one-letter folder, is returned as the host
// path.
std::string FileSide::fromHost(const std::filesystem::path& host) const {
  if (!windows) return host.string();
  std::error_code ec;
  const auto rel = std::filesystem::relative(host, std::filesystem::weakly_canonical(root, ec), ec);
  if (ec || rel.empty() || *rel.begin() == "..") return host.string();
  auto it = rel.begin();
  const std::string drive = it->string();
  if (drive.size() != 1 || !isDriveLetter(drive[0])) return host.string();
  std::string out = drive + ":\\";
  bool first = true;
  for (++it; it != rel.end(); ++it) {
    if (!first) out += '\\';
    out += it->string();
    first = false;
  }
  return out;
}

// Also creates the three usual subfolders, so a first listing has something to show. The result is
// in the side's own notation: a drive path on a Windows side, a host path under the root
// otherwise.
std::string FileSide::home() const {
  const std::string h = local ? platform::fs::userProfileFolder() : (windows ? std::string(kPeerWindowsHome) : std::string());
  std::error_code ec;
  if (!windows && !local) {
    const auto host = root / "home";
    for (const char* sub : {"Desktop", "Downloads", "Documents"}) std::filesystem::create_directories(host / sub, ec);
    return host.string();
  }
  if (auto host = toHost(h))
    for (const char* sub : {"Desktop", "Downloads", "Documents"}) std::filesystem::create_directories(*host / sub, ec);
  return h;
}

bool FileSide::isWindowsPath(const std::string& path) const { return windows && windowsParts(path).has_value(); }

// A separator is added only where the base lacks one: "C:\" and "a" give "C:\a". Host paths keep
// "/" even on a Windows side.
std::string FileSide::join(const std::string& base, const std::string& name) const {
  const char sep = windows && !base.starts_with("/") ? '\\' : '/';
  if (!base.empty() && (base.back() == '\\' || base.back() == '/')) return base + name;
  return base + sep + name;
}

FileSide localSide() {
  FileSide side;
  side.windows = true;
  side.local = true;
  side.root = platform::fs::systemRoot();
  return side;
}

// Built anew for each use, so a change of the peer's platform takes effect with the next call.
FileSide peerSide(Core& core) {
  FileSide side;
  side.windows = core.peer().platform() == "Windows";
  side.root = core.folder() / "peer_files";
  std::error_code ec;
  std::filesystem::create_directories(side.root, ec);
  return side;
}

FileSide sideOf(Core& core, bool isRemote) { return isRemote ? peerSide(core) : localSide(); }

// A folder that cannot be opened gives an empty list rather than an error, because the iterator
// reports through ec and the loop then ends.
Json listingOf(const FileSide& side, const std::filesystem::path& host, const std::string& shownPath, bool showHidden) {
  Json entries = Json::array();
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(host, ec); !ec && it != std::filesystem::directory_iterator() && entries.size() < kMaxFiles;
       it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (!showHidden && name.starts_with(".")) continue;
    std::error_code e2;
    const bool dir = it->is_directory(e2);
    entries.push_back(Json{{"entry_type", dir ? 1 : 4},
                           {"modified_time", seconds(it->path())},
                           {"name", name},
                           {"size", dir ? 0 : static_cast<int64_t>(it->file_size(e2))}});
  }
  (void)side;
  return Json{{"id", 0}, {"path", shownPath}, {"entries", entries}};
}

// Drives are the one-letter folders directly under the root: a folder "C" is listed as "C:".
Json driveListing(const FileSide& side) {
  Json entries = Json::array();
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(side.root, ec); !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const auto name = it->path().filename().string();
    std::error_code e2;
    if (name.size() == 1 && isDriveLetter(name[0]) && it->is_directory(e2))
      entries.push_back(Json{{"entry_type", 3}, {"modified_time", 0}, {"name", name + ":"}, {"size", 0}});
  }
  return Json{{"id", 0}, {"path", "/"}, {"entries", entries}};
}

FileJobs::FileJobs(Core& core) : _core(core) { setPace(startingPace(), 0); }

// The ticker must be joined before the members it uses go away. Do not destroy this object with
// the core's mutex held: the ticker may be waiting for it, and the join would not return.
FileJobs::~FileJobs() {
  _ticker.request_stop();
  if (_ticker.joinable()) _ticker.join();
}

void FileJobs::event(const Job& job, Json event) { _core.peer().pushEvent(job.sessionId, event.dump()); }

// A measured rate, as a real transfer reports it: the bytes since the last sample over the time
// since it (a sample taken in the same instant counts as one microsecond).
std::string FileJobs::speedSince(Job& job, int64_t moved) {
  const auto now = std::chrono::steady_clock::now();
  const double seconds = std::max(std::chrono::duration<double>(now - job.sampledAt).count(), 1e-6);
  const double rate = static_cast<double>(std::max<int64_t>(moved - job.sampledBytes, 0)) / seconds;
  job.sampledAt = now;
  job.sampledBytes = moved;
  return std::to_string(rate);
}

void FileJobs::send(const Call& call, bool start) {
  const bool isRemote = call.flag("isRemote");
  const auto session = call.text("sessionId");
  const int64_t id = call.integer("actId");
  Job job;
  job.sessionId = session;
  job.id = id;
  job.isRemote = isRemote;
  // Each failure leaves before the job is stored, so a refused job exists only as this event and
  // needs no cancel.
  auto fail = [&](const std::string& err) {
    event(job, Json{{"name", "job_error"}, {"id", std::to_string(id)}, {"err", err}, {"file_num", "0"}});
  };
  // The peer may refuse copies in one direction.
  const auto oneWay = _core.buildinOption("standin-one-way-file-transfer");
  if ((oneWay == "upload" && !isRemote) || (oneWay == "download" && isRemote)) return fail("one-way-file-transfer-tip");
  const auto from = sideOf(_core, isRemote);
  const auto to = sideOf(_core, !isRemote);
  auto source = from.toHost(call.text("path"));
  auto target = to.toHost(call.text("to"));
  std::error_code ec;
  if (!source || !target || !std::filesystem::exists(*source, ec)) return fail("No such file or directory");
  const bool hidden = call.flag("includeHidden");
  if (std::filesystem::is_directory(*source, ec)) {
    for (auto it = std::filesystem::recursive_directory_iterator(*source, ec);
         !ec && it != std::filesystem::recursive_directory_iterator() && job.files.size() < kMaxFiles; it.increment(ec)) {
      std::error_code e2;
      // A hidden folder must also be barred from descent. Otherwise ".x/notes" would still be
      // copied, as "notes" itself has no leading dot.
      if (!hidden && it->path().filename().string().starts_with(".")) {
        if (it->is_directory(e2)) it.disable_recursion_pending();
        continue;
      }
      // Folders are not recorded, only regular files; the parents they need are created when each
      // file is copied.
      if (it->is_symlink(e2) || !it->is_regular_file(e2)) continue;
      const auto rel = std::filesystem::relative(it->path(), *source, e2);
      job.files.push_back(File{it->path(), *target / rel, from.fromHost(it->path()),
                               static_cast<int64_t>(it->file_size(e2))});
    }
    // Directory order is unspecified, yet file numbers in events and the fileNum a job starts from
    // are positions in this list, so it has to come out the same each time.
    std::sort(job.files.begin(), job.files.end(), [](const File& a, const File& b) { return a.from < b.from; });
    // The names inside the folder are the sender's: on a Windows side a device's name would
    // open the device, so a folder holding one is not copied at all.
    if (to.windows)
      for (const auto& f : job.files)
        for (const auto& part : std::filesystem::relative(f.from, *source, ec))
          if (base::isWindowsDeviceName(part.string())) return fail("Invalid file name: " + part.string());
  } else {
    job.files.push_back(File{*source, *target, call.text("path"), static_cast<int64_t>(std::filesystem::file_size(*source, ec))});
  }
  // Clamped to the list: with 3 files, -1 starts at 0 and 5 becomes 3, which makes the first step
  // finish the job.
  job.index = std::min<size_t>(static_cast<size_t>(std::max<int64_t>(call.integer("fileNum"), 0)), job.files.size());
  if (_pace >= 0 || !start) {
    int64_t total = 0;
    for (const auto& f : job.files) total += f.size;
    if (isRemote) {
      Json entries = Json::array();
      for (const auto& f : job.files)
        entries.push_back(Json{{"entry_type", 4},
                               {"modified_time", seconds(f.from)},
                               {"name", std::filesystem::relative(f.from, *source, ec).string()},
                               {"size", f.size}});
      const Json list{{"id", id}, {"path", call.text("path")}, {"entries", entries}};
      event(job, Json{{"name", "file_dir"}, {"value", list.dump()}, {"is_local", "false"}});
    } else {
      const Json info{{"id", id}, {"num_entries", job.files.size()}, {"total_size", static_cast<double>(total)}};
      event(job, Json{{"name", "update_folder_files"}, {"info", info.dump()}});
    }
  }
  job.running = start;
  const Key key{session, id};
  // The job must be in the map before runToEnd looks it up by key. A job with the same session and
  // id is replaced.
  _jobs[key] = std::move(job);
  if (start && _pace < 0) runToEnd(key);
}

void FileJobs::resume(const Call& call) {
  const Key key{call.text("sessionId"), call.integer("actId")};
  auto it = _jobs.find(key);
  if (it == _jobs.end()) return;
  it->second.running = true;
  // A pause is no part of the rate.
  it->second.sampledAt = std::chrono::steady_clock::now();
  it->second.sampledBytes = it->second.finished + it->second.offset;
  if (_pace < 0) runToEnd(key);
}

void FileJobs::cancel(const Call& call) { _jobs.erase(Key{call.text("sessionId"), call.integer("actId")}); }

void FileJobs::confirm(const Call& call) {
  const Key key{call.text("sessionId"), call.integer("actId")};
  auto it = _jobs.find(key);
  if (it == _jobs.end()) return;
  auto& job = it->second;
  // An answer counts only for the file being asked about; a late or repeated one is ignored.
  if (!job.waiting || static_cast<int64_t>(job.index) != call.integer("fileNum")) return;
  const bool overwrite = call.flag("needOverride");
  if (call.flag("remember")) job.remember = overwrite;
  job.waiting = false;
  // The wait for the answer is no part of the rate either.
  job.sampledAt = std::chrono::steady_clock::now();
  job.sampledBytes = job.finished + job.offset;
  if (overwrite) {
    job.checked = true;
  } else {
    ++job.skipped;
    ++job.index;
    job.offset = 0;
    job.checked = false;
  }
  if (_pace < 0) runToEnd(key);
}

// Returns false once the job is over and the caller must erase it; true keeps it, also while it is
// paused or waiting for an answer.
bool FileJobs::stepJob(Job& job) {
  if (!job.running || job.waiting) return true;
  if (job.index >= job.files.size()) {
    const auto last = std::to_string(job.files.empty() ? 0 : job.files.size() - 1);
    if (job.copied == 0 && job.skipped > 0)
      event(job, Json{{"name", "job_error"}, {"id", std::to_string(job.id)}, {"err", "skipped"}, {"file_num", last}});
    else
      event(job, Json{{"name", "job_done"}, {"id", std::to_string(job.id)}, {"file_num", last}, {"speed", "0"}});
    return false;
  }
  auto& file = job.files[job.index];
  std::error_code ec;
  // Asked only before a file's first chunk, and not again once confirm has set checked; without
  // that flag an accepted overwrite would raise the same question forever.
  if (!job.checked && job.offset == 0 && std::filesystem::exists(file.to, ec)) {
    if (job.remember) {
      if (!*job.remember) {
        ++job.skipped;
        ++job.index;
        return true;
      }
    } else {
      job.waiting = true;
      event(job, Json{{"name", "override_file_confirm"},
                      {"id", std::to_string(job.id)},
                      {"file_num", std::to_string(job.index)},
                      {"read_path", file.shownFrom},
                      {"is_upload", job.isRemote ? "false" : "true"},
                      {"is_identical", sameContent(file.from, file.to) ? "true" : "false"}});
      return true;
    }
  }
  job.checked = true;
  const int64_t chunk = _pace < 0 ? file.size : _chunk;
  // Only a counter moves here; the file is copied whole once the counter reaches its size. With a
  // chunk of 65536, a file of 150000 bytes passes 65536 and 131072 and is copied on the third
  // step. An empty file completes on its first.
  job.offset = std::min(file.size, job.offset + std::max<int64_t>(chunk, 1));
  if (job.offset >= file.size) {
    std::filesystem::create_directories(file.to.parent_path(), ec);
    std::filesystem::copy_file(file.from, file.to, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
      event(job, Json{{"name", "job_error"},
                      {"id", std::to_string(job.id)},
                      {"err", ec.message()},
                      {"file_num", std::to_string(job.index)}});
      return false;
    }
    job.finished += file.size;
    ++job.copied;
    const auto at = job.index++;
    job.offset = 0;
    job.checked = false;
    if (_pace >= 0)
      event(job, Json{{"name", "job_progress"},
                      {"id", std::to_string(job.id)},
                      {"file_num", std::to_string(at)},
                      {"speed", speedSince(job, job.finished)},
                      {"finished_size", std::to_string(job.finished)}});
    return true;
  }
  event(job, Json{{"name", "job_progress"},
                  {"id", std::to_string(job.id)},
                  {"file_num", std::to_string(job.index)},
                  {"speed", speedSince(job, job.finished + job.offset)},
                  {"finished_size", std::to_string(job.finished + job.offset)}});
  return true;
}

void FileJobs::runToEnd(const Key& key) {
  // The bound ends the loop even if a job stops making progress. The job is looked up by key in
  // each round, so no iterator is kept across a step.
  for (size_t guard = 0; guard < 4 * kMaxFiles + 4; ++guard) {
    auto it = _jobs.find(key);
    if (it == _jobs.end()) return;
    if (it->second.waiting) return;
    if (!stepJob(it->second)) {
      _jobs.erase(key);
      return;
    }
  }
}

int FileJobs::step(int steps) {
  // One step advances each job once, in turn. The returned count is of jobs left, including paused
  // and waiting ones.
  for (int s = 0; s < steps; ++s)
    for (auto it = _jobs.begin(); it != _jobs.end();) it = stepJob(it->second) ? std::next(it) : _jobs.erase(it);
  return static_cast<int>(_jobs.size());
}

void FileJobs::setPace(int pace, int64_t chunkBytes) {
  _pace = pace;
  if (chunkBytes > 0) _chunk = chunkBytes;
  // The thread is started by the first positive pace and then kept until destruction; at other
  // paces it only polls.
  if (pace > 0 && !_ticker.joinable()) _ticker = std::jthread([this](std::stop_token stop) { tick(stop); });
}

void FileJobs::clear() {
  _jobs.clear();
  _chunk = 64 * 1024;
  setPace(startingPace(), 0);
}

void FileJobs::tick(std::stop_token stop) {
  while (!stop.stop_requested()) {
    int pace = 0;
    {
      // The pace is read and the step made under one lock, while the sleep happens outside it so
      // that other calls can get in. A stop request is noticed only after the sleep.
      std::lock_guard lock(_core.mutex);
      pace = _pace;
      if (pace > 0) step(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pace > 0 ? pace : 50));
  }
}

}  // namespace tarnwick::standin
