#pragma once
// The file sides of a file-transfer session and the copies between them, run as jobs.
//
// This computer plays a Windows computer: its paths are Windows paths of the tree that
// platform/fs maps (TARNWICK_SYSTEM_ROOT), "/" lists its drives. The peer's files live in the
// stand-in's folder "peer_files": a Windows peer names them C:\... (the folder "C"), with its
// drives at "/"; any peer also takes the host paths below that folder. Nothing outside
// either tree is reached: ".." parts, device names and links out of the tree are refused.
//
// A copy runs as a job: "update_folder_files" (or, for a download, the file list as a
// "file_dir" with the job's number), "job_progress" as it goes, "override_file_confirm" for
// each file that exists at the target (answered by session_set_confirm_override_file, which
// may remember its answer for the rest of the job), and "job_done" or "job_error" at the end
// ("skipped" when every file was skipped). Pace: -1 runs a job to its end at once, 0 moves
// jobs only when the control surface steps them, a positive pace steps every that many ms
// (CORVEXA_STANDIN_FILE_PACE_MS sets the pace the core starts and resets with).
#include <cstdint>
#include <filesystem>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "outside/libcorvexa/standin_core.h"

namespace tarnwick::standin {

struct FileSide {
  bool windows = false;
  bool local = false;
  std::filesystem::path root;  // the peer's tree, or the mapped system root for this computer

  // The host path of a path the UI names on this side; none when refused.
  std::optional<std::filesystem::path> toHost(const std::string& path) const;
  // The UI's form of a host path below the side's tree.
  std::string fromHost(const std::filesystem::path& host) const;
  // The side's home folder in the UI's form (made when missing).
  std::string home() const;
  std::string join(const std::string& base, const std::string& name) const;
  // Whether `path` is in the side's Windows form (a drive path), not a host path.
  bool isWindowsPath(const std::string& path) const;
};

FileSide localSide();
FileSide peerSide(Core& core);
FileSide sideOf(Core& core, bool isRemote);

// A listing JSON of a host folder, under the path the UI asked for.
Json listingOf(const FileSide& side, const std::filesystem::path& host, const std::string& shownPath, bool showHidden);
// A Windows side's drive list ("/").
Json driveListing(const FileSide& side);

class FileJobs {
 public:
  // Starts at the pace CORVEXA_STANDIN_FILE_PACE_MS gives (the demo's), else -1.
  explicit FileJobs(Core& core);
  ~FileJobs();

  // The job calls; each answers through the session's events.
  void send(const Call& call, bool start);
  void resume(const Call& call);
  void cancel(const Call& call);
  void confirm(const Call& call);

  void setPace(int pace, int64_t chunkBytes);
  // Steps every running job `steps` times; the number of jobs not finished.
  int step(int steps);
  void clear();

 private:
  struct File {
    std::filesystem::path from, to;
    std::string shownFrom;
    int64_t size = 0;
  };
  struct Job {
    std::string sessionId;
    int64_t id = 0;
    bool isRemote = false;
    bool running = false;
    bool waiting = false;          // for the answer to an overwrite question
    bool checked = false;          // the current file's conflict was settled
    std::optional<bool> remember;  // the job's remembered answer
    std::vector<File> files;
    size_t index = 0;
    int64_t offset = 0, finished = 0;
    int copied = 0, skipped = 0;
    // The last speed sample: when it was taken and the bytes moved by then.
    std::chrono::steady_clock::time_point sampledAt = std::chrono::steady_clock::now();
    int64_t sampledBytes = 0;
  };
  using Key = std::pair<std::string, int64_t>;

  // One step of one job; false once it has ended.
  bool stepJob(Job& job);
  void runToEnd(const Key& key);
  void event(const Job& job, Json event);
  // The bytes per second moved since the job's last sample (as text), and a new sample.
  static std::string speedSince(Job& job, int64_t moved);
  void tick(std::stop_token stop);

  Core& _core;
  std::map<Key, Job> _jobs;
  int _pace = -1;
  int64_t _chunk = 64 * 1024;
  std::jthread _ticker;
};

}  // namespace tarnwick::standin
