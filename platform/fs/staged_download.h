#pragma once
// A download written beside where it belongs: a new private folder inside the target's
// folder holds the partial file, which moves into place only once it is complete. The
// folders are held by descriptor, so the move and the clean-up act on the folders the
// download began in.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/files/unique_fd.h"
#include "platform/fs/failure.h"
#include "platform/fs/open_file.h"

namespace tarnwick::platform::fs {

class StagedDownload {
 public:
  // Makes "<folderPrefix><random>" inside the target's folder and opens `partialName` in
  // it for writing (a new file, owner only).
  static Result<StagedDownload> begin(const std::filesystem::path& target, std::string_view folderPrefix,
                                      const std::string& partialName);

  StagedDownload(StagedDownload&& other) noexcept { *this = std::move(other); }
  StagedDownload& operator=(StagedDownload&&) noexcept;
  StagedDownload(const StagedDownload&) = delete;
  StagedDownload& operator=(const StagedDownload&) = delete;
  // Removes whatever is left unless committed.
  ~StagedDownload();

  // Appends a piece; it has reached the file system when this returns.
  Status append(std::string_view piece);
  // Closes the partial file, moves it onto the target (replacing a file there) and removes
  // the private folder. Answers the target's path.
  Result<std::filesystem::path> commit();
  // Closes and removes the partial file and the private folder.
  void discard();

  const std::filesystem::path& folderPath() const { return folderPath_; }
  const std::string& partialName() const { return partialName_; }

 private:
  StagedDownload() = default;
  base::UniqueFd parent_, folder_;
  OpenFile file_;
  std::filesystem::path target_, folderPath_;
  std::string folderName_, partialName_;
  bool done_ = true;  // nothing to clean up until begin() made it
};

}  // namespace tarnwick::platform::fs
