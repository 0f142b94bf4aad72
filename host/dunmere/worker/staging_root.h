#pragma once
// The worker's staging root, held open for a cycle: every job folder is reached through
// this one descriptor, never by a path of its own, and no link is ever followed.
#include <functional>
#include <string>
#include <string_view>

#include "platform/fs/confined_dir.h"
#include "platform/fs/failure.h"

namespace tarnwick::dunmere {

class StagingRoot {
 public:
  // Called before every change made through the root with the operation and its name;
  // a failure it returns stands for that operation's failure (tests use it to stop
  // work at any step, as a crash would).
  using FaultHook = std::function<platform::fs::Status(std::string_view op, std::string_view name)>;

  // Creates the root (and its parents) owner-only when missing, then holds it; the root
  // itself must be a real directory.
  static platform::fs::Result<StagingRoot> open(std::string_view windowsPath);

  const platform::fs::ConfinedDir& dir() const { return dir_; }
  // The Windows path of a job folder, for the operations that take paths.
  std::string jobPath(std::string_view job) const;

  platform::fs::Status rename(std::string_view from, std::string_view to) const;
  platform::fs::Status renameNoReplace(std::string_view from, std::string_view to) const;
  platform::fs::Status remove(std::string_view name) const;
  platform::fs::Status fault(std::string_view op, std::string_view name) const;

  void setFaultHookForTesting(FaultHook hook) { fault_ = std::move(hook); }

 private:
  StagingRoot(platform::fs::ConfinedDir dir, std::string path) : dir_(std::move(dir)), path_(std::move(path)) {}
  platform::fs::ConfinedDir dir_;
  std::string path_;
  FaultHook fault_;
};

}  // namespace tarnwick::dunmere
