#pragma once
// Access strategies: a file operation runs either as the service itself or as the
// user at the console, on the calling thread while it carries that user's identity.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/fs/failure.h"
#include "platform/fs/file_info.h"
#include "platform/session/console_session.h"

namespace tarnwick::sessionfs {

using platform::fs::Failure;
using platform::fs::FailureKind;
using platform::fs::FileInfo;
using platform::fs::Result;
using platform::fs::Status;

class Access {
 public:
  virtual ~Access() = default;
  virtual void close() = 0;
  // Runs fn under this strategy and gives its result.
  virtual Status run(const std::function<Status()>& fn) = 0;
  virtual bool isUser() const = 0;
  // A strategy of the same kind for the same user.
  virtual std::unique_ptr<Access> clone() const = 0;
};

using AccessPtr = std::unique_ptr<Access>;

// As the service: fn runs on the calling thread unchanged.
class DirectAccess final : public Access {
 public:
  void close() override {}
  Status run(const std::function<Status()>& fn) override { return fn(); }
  bool isUser() const override { return false; }
  AccessPtr clone() const override { return std::make_unique<DirectAccess>(); }
};

// As the console user: the calling thread takes the user's identity for fn only.
class UserAccess final : public Access {
 public:
  explicit UserAccess(platform::session::UserToken token) : token_(std::move(token)) {}
  void close() override {}
  Status run(const std::function<Status()>& fn) override;
  bool isUser() const override { return true; }
  AccessPtr clone() const override { return std::make_unique<UserAccess>(token_); }
  const platform::session::UserToken& token() const { return token_; }

 private:
  platform::session::UserToken token_;
};

// Runs fn (giving a value) under a strategy.
template <class T, class F>
Result<T> runFor(Access& access, F&& fn) {
  std::optional<Result<T>> out;
  auto st = access.run([&]() -> Status {
    out.emplace(fn());
    return {};
  });
  if (!st) return platform::fs::fail(st.error());
  return std::move(*out);
}

// The strategy for an absolute Windows path (chosen afresh on every call). When `byDrive`
// is given it tells whether the choice came from the path's drive alone (not from a
// cloud folder of the console user's profile), so that it holds for every folder below.
Result<AccessPtr> forPath(std::string_view path, bool* byDrive = nullptr);

// A strategy when path lies in a cloud-marked folder of the console user's profile.
AccessPtr profileCloudAccess(std::string_view path);
// The same, with the path made only once there is a console user whose profile it could
// lie in.
AccessPtr profileCloudAccess(const std::function<std::string()>& path);

// Whether path lies below profile in a folder that `marked` says is cloud-managed;
// the path itself and at most 31 of its ancestors below the profile are examined.
bool profileCloudPath(std::string_view path, std::string_view profile,
                      const std::function<bool(const std::string&)>& marked);

// Whether the directory entry of path is a cloud-files reparse point (read from its
// parent's listing, never opened).
bool cloudMarkedPath(const std::string& path);

// Opens a drive root ("X:\") and reads at most one entry.
Status readableDriveRoot(std::string_view root);

// Status of a Windows path's own entry (a final link not followed), as the calling thread.
Result<FileInfo> lstatWindowsPath(std::string_view path);

// Maps a Windows path to its host path; a refused path is an invalid argument.
Result<std::string> hostPathOf(std::string_view path);

}  // namespace tarnwick::sessionfs
