#pragma once
// One row of the transfer list: what a copy or delete job is, its state, how far it has come
// and the short texts the list shows for it; and the source of job numbers.
#include <cstdint>
#include <functional>
#include <string>

namespace tarnwick::app {
class CorvexaImpl;
}

namespace tarnwick::app::models {

// Shown words go through this (the window's translate).
using Translator = std::function<std::string(const std::string&)>;

enum class JobType { transfer, deleteFile, deleteDir, other };
enum class JobState { none, inProgress, done, error, paused };

// The state's word: Waiting, Transfer file, Finished, Error; nothing for paused.
std::string jobStateDisplay(JobState state, const Translator& tr);

struct JobProgress {
  JobType type = JobType::transfer;
  JobState state = JobState::none;
  bool fileNumReported = false;  // from then on the shown file count is fileNum + 1
  int64_t id = 0;                // the job number given to the core
  int64_t fileNum = 0;           // the file the core works on, from 0
  double speed = 0;              // bytes per second
  int64_t finishedSize = 0;
  int64_t totalSize = 0;
  int64_t numEntries = 0;
  bool isRemote = false;         // the source is the peer
  std::string jobName;           // full path of the source
  std::string err;               // the core's error, or "cancel" / "skipped"

  // The result word of the job.
  std::string display(const Translator& tr) const;
  std::string percentText() const;
  // The transfer list's status line; reading it for a finished job completes its bytes.
  std::string getStatus(const Translator& tr);
};

// Job numbers: the core's process-wide "transfer-job-id", or a local count when the core
// cannot give one.
class JobID {
 public:
  int64_t next(CorvexaImpl* core, const std::function<void(const std::string&)>& log);
  int64_t counter = 0;
};

}  // namespace tarnwick::app::models
