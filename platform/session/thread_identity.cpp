/*
 * Switches the calling thread's file-system uid, gid and supplementary groups to a token's and
 * back again. The process's effective ids stay as they are and serve as the values to return to;
 * only the groups need saving, in a thread-local record. Both steps must therefore run on the same
 * thread.
 */
#include "platform/session/thread_identity.h"

#include <grp.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tarnwick::platform::session {

namespace {

struct SavedIdentity {
  bool active = false;
  std::vector<gid_t> groups;
};

thread_local SavedIdentity saved;

// The raw system calls change the calling thread only; the C library's wrappers of
// setgroups would change every thread of the process.
long threadSetGroups(const std::vector<gid_t>& groups) {
  return syscall(SYS_setgroups, groups.size(), groups.empty() ? nullptr : groups.data());
}

// The id -1 is never valid, so the call changes nothing and just returns the current value.
uid_t currentFsUid() { return static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))); }
gid_t currentFsGid() { return static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))); }

[[noreturn]] void fatalIdentity() {
  std::fputs("cannot restore filesystem thread identity\n", stderr);
  std::fflush(stderr);
  std::_Exit(2);
}

}  // namespace

// The saved flag covers a token whose uid and gid equal the process's own, where only the groups
// differ.
bool threadImpersonating() { return saved.active || currentFsUid() != geteuid() || currentFsGid() != getegid(); }

uid_t threadFsUid() { return currentFsUid(); }

fs::Status impersonateOnThread(const UserToken& token) {
  if (threadImpersonating()) return fs::fail(fs::FailureKind::Permission);
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(0, getgroups(0, nullptr))));
  if (!groups.empty() && getgroups(static_cast<int>(groups.size()), groups.data()) < 0) return fs::fail(fs::Failure::fromErrno(errno));
  if (threadSetGroups(token.groups) != 0) return fs::fail(fs::Failure::fromErrno(errno));
  // Recorded before the ids change, so that the revert below can put the groups back if either id
  // is not accepted.
  saved = {true, std::move(groups)};
  setfsgid(token.gid);
  setfsuid(token.uid);
  // setfsuid and setfsgid return the previous id and report no error, so success shows only by
  // reading the ids back.
  if (currentFsUid() != token.uid || currentFsGid() != token.gid) {
    revertThreadIdentity();
    return fs::fail(fs::FailureKind::Permission);
  }
  return {};
}

void revertThreadIdentity() {
  setfsuid(geteuid());
  setfsgid(getegid());
  if (saved.active && threadSetGroups(saved.groups) != 0) fatalIdentity();
  saved = {};
  if (currentFsUid() != geteuid() || currentFsGid() != getegid()) fatalIdentity();
}

}  // namespace tarnwick::platform::session
