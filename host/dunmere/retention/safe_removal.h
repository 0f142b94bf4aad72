#pragma once
// Removal of a folder tree or one entry below a directory-confined root: no link is
// ever followed (a junction is removed itself, never entered), sharing and lock
// violations are waited out for up to 8 s, a read-only folder is made writable once,
// and an entry that turns into something else between tries stops the removal.
#include <cstdint>
#include <string_view>
#include <vector>

#include "host/sessionfs/root.h"
#include "platform/fs/context.h"
#include "platform/fs/failure.h"
#include "platform/fs/file_info.h"

namespace tarnwick::dunmere {

inline constexpr std::chrono::seconds kSharingRetryWindow{8};
inline constexpr std::chrono::milliseconds kSharingFirstPause{100};
inline constexpr std::chrono::seconds kSharingLongestPause{1};

// The operations the removal needs of a root; names are relative to it.
class RetentionRoot {
 public:
  virtual ~RetentionRoot() = default;
  virtual platform::fs::Status Chmod(std::string_view name, unsigned mode) = 0;
  virtual platform::fs::Result<platform::fs::FileInfo> Lstat(std::string_view name) = 0;
  virtual platform::fs::Status Remove(std::string_view name) = 0;
  virtual bool SameFile(const platform::fs::FileInfo& a, const platform::fs::FileInfo& b) { return platform::fs::sameFile(a, b); }
};

class RetentionDirectoryRoot : public RetentionRoot {
 public:
  // Up to count entries of a folder (all when count < 1), in directory order.
  virtual platform::fs::Result<std::vector<platform::fs::FileInfo>> ReadDir(std::string_view name, int count) = 0;
};

// The console-user root of a backup folder as a removal root.
class SessionRetentionRoot : public RetentionDirectoryRoot {
 public:
  explicit SessionRetentionRoot(sessionfs::Root& root) : root_(root) {}
  platform::fs::Status Chmod(std::string_view name, unsigned mode) override { return root_.Chmod(name, mode); }
  platform::fs::Result<platform::fs::FileInfo> Lstat(std::string_view name) override { return root_.Lstat(name); }
  platform::fs::Status Remove(std::string_view name) override { return root_.Remove(name); }
  bool SameFile(const platform::fs::FileInfo& a, const platform::fs::FileInfo& b) override { return root_.SameFile(a, b); }
  platform::fs::Result<std::vector<platform::fs::FileInfo>> ReadDir(std::string_view name, int count) override;

 private:
  sessionfs::Root& root_;
};

// Removes name and everything below it; `removed` (optional) counts the entries gone.
platform::fs::Status removeRetainedTree(const platform::fs::Context& ctx, RetentionDirectoryRoot& root, std::string_view name,
                                        std::int64_t* removed = nullptr);
// Removes one entry (a folder must be empty).
platform::fs::Status removeRetentionEntry(const platform::fs::Context& ctx, RetentionRoot& root, std::string_view name, bool isDirectory);
// One removal, retried while it meets a sharing or lock violation.
platform::fs::Status removeWithSharingRetry(const platform::fs::Context& ctx, RetentionRoot& root, std::string_view name);
// Windows error 32 or 33 in the failure or what it wraps.
bool retentionSharingConflict(const platform::fs::Failure& f);

}  // namespace tarnwick::dunmere
