/*
 * Stages a download in a private folder next to its target, so that a half-written file never
 * appears under the final name. The path runs from begin through append calls to commit; discard
 * is the way out at any point before that, and the destructor takes it too. The flag done_ ties
 * these together: while it is false the object owns files on disk, and once it is true append and
 * commit answer Closed and discard does nothing.
 */
#include "platform/fs/staged_download.h"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::platform::fs {
namespace {

std::string randomSuffix() {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::string out;
  // The array has 37 bytes with its closing zero; the modulus of 36 keeps that zero out of the
  // name.
  for (int i = 0; i < 10; ++i) out += alphabet[device() % (sizeof alphabet - 1)];
  return out;
}

bool stagedPlainName(const std::string& name) {
  // Names are resolved against held folder descriptors, so a slash or ".." would lead out of them.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

Result<StagedDownload> StagedDownload::begin(const std::filesystem::path& target, std::string_view folderPrefix,
                                             const std::string& partialName) {
  const std::string leaf = target.filename().string();
  if (!target.is_absolute() || !stagedPlainName(leaf) || !stagedPlainName(partialName))
    return std::unexpected(Failure("invalid download target", FailureKind::Invalid));
  StagedDownload d;
  // Set before anything exists, so that each early return below cleans up through the destructor;
  // discard skips whatever was not made yet.
  d.done_ = false;
  d.target_ = target;
  d.partialName_ = partialName;
  // The folder the technician chose, as chosen (a link to a folder is fine here).
  int parent = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return std::unexpected(Failure::path("open", target.parent_path().string(), Failure::fromErrno(errno)));
  d.parent_ = base::UniqueFd(parent);
  for (int attempt = 0;; ++attempt) {
    std::string name = std::string(folderPrefix) + randomSuffix();
    if (::mkdirat(d.parent_.get(), name.c_str(), 0700) == 0) {
      d.folderName_ = std::move(name);
      break;
    }
    // Only a taken name is worth another try. Attempts run from 0 to 16, so the 17th collision in
    // a row is reported.
    if (errno != EEXIST || attempt >= 16) return std::unexpected(Failure::path("mkdir", name, Failure::fromErrno(errno)));
  }
  d.folderPath_ = target.parent_path() / d.folderName_;
  int folder = ::openat(d.parent_.get(), d.folderName_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) {
    // Kept aside because the unlinkat that follows may overwrite errno.
    const int err = errno;
    ::unlinkat(d.parent_.get(), d.folderName_.c_str(), AT_REMOVEDIR);
    return std::unexpected(Failure::path("open", d.folderPath_.string(), Failure::fromErrno(err)));
  }
  d.folder_ = base::UniqueFd(folder);
  int file = ::openat(d.folder_.get(), partialName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (file < 0) {
    const int err = errno;
    d.discard();
    return std::unexpected(Failure::path("create", (d.folderPath_ / partialName).string(), Failure::fromErrno(err)));
  }
  d.file_ = OpenFile(file, partialName);
  return d;
}

StagedDownload& StagedDownload::operator=(StagedDownload&& other) noexcept {
  if (this != &other) {
    // Whatever this object still had staged is removed first; once its descriptors are replaced,
    // nothing could find it again. In the move constructor done_ is still true, so this does
    // nothing.
    discard();
    parent_ = std::move(other.parent_);
    folder_ = std::move(other.folder_);
    file_ = std::move(other.file_);
    target_ = std::move(other.target_);
    folderPath_ = std::move(other.folderPath_);
    folderName_ = std::move(other.folderName_);
    partialName_ = std::move(other.partialName_);
    done_ = other.done_;
    // The source must give up the clean-up, or its destructor would delete the files that now
    // belong here.
    other.done_ = true;
  }
  return *this;
}

StagedDownload::~StagedDownload() { discard(); }

Status StagedDownload::append(std::string_view piece) {
  if (done_) return std::unexpected(Failure::ofKind(FailureKind::Closed));
  return file_.writeAll(piece);
}

Result<std::filesystem::path> StagedDownload::commit() {
  if (done_) return std::unexpected(Failure::ofKind(FailureKind::Closed));
  // Closed before the move because a late write error can surface at close, and the existing
  // target must then stay untouched.
  if (auto closed = file_.close(); !closed) {
    Failure failure = closed.error();
    discard();
    return std::unexpected(failure);
  }
  // The private folder lies inside the target's folder, so this is a rename and not a copy:
  // readers see the old file or the complete new one.
  if (::renameat(folder_.get(), partialName_.c_str(), parent_.get(), target_.filename().c_str()) != 0) {
    Failure failure = Failure::path("rename", target_.string(), Failure::fromErrno(errno));
    discard();
    return std::unexpected(failure);
  }
  ::unlinkat(parent_.get(), folderName_.c_str(), AT_REMOVEDIR);
  done_ = true;
  folder_ = base::UniqueFd();
  parent_ = base::UniqueFd();
  return target_;
}

void StagedDownload::discard() {
  if (done_) return;
  // Set first, so a later call or the destructor does not repeat the removal.
  done_ = true;
  if (file_.isOpen()) (void)file_.close();
  // The file goes before its folder, as AT_REMOVEDIR only removes an empty one.
  if (folder_.valid()) ::unlinkat(folder_.get(), partialName_.c_str(), 0);
  if (parent_.valid() && !folderName_.empty()) ::unlinkat(parent_.get(), folderName_.c_str(), AT_REMOVEDIR);
  folder_ = base::UniqueFd();
  parent_ = base::UniqueFd();
}

}  // namespace tarnwick::platform::fs
