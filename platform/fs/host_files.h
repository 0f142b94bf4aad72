#pragma once
// Single operations on host paths (already mapped from Windows paths).
#include <cstdint>
#include <string>

#include "platform/fs/failure.h"
#include "platform/fs/file_info.h"
#include "platform/fs/open_file.h"

namespace tarnwick::platform::fs {

// Status of the entry itself (a final link not followed).
Result<FileInfo> lstatPath(const std::string& hostPath, std::string name);
enum class FinalLink { follow, refuse };
// Opens for reading without blocking on pipes; with FinalLink::refuse a link at the
// path itself fails instead of being followed.
Result<OpenFile> openForReading(const std::string& hostPath, std::string name, FinalLink link = FinalLink::follow);
// A new directory; an existing one gives FailureKind::Exists.
Status makeDirectory(const std::string& hostPath, unsigned mode);
// A new file for writing, never through a link; FailureKind::Exists when anything is at the path.
Result<OpenFile> createNewFile(const std::string& hostPath, unsigned mode, std::string name);
// Renames `from` over `to`, then flushes `to`'s folder so the new entry survives a crash.
Status replacePath(const std::string& from, const std::string& to);
// Renames `from` to `to` only while nothing is at `to` (FailureKind::Exists otherwise).
Status renameNoReplace(const std::string& from, const std::string& to);
// Bytes free to unprivileged writers on the volume that holds `hostPath`.
Result<std::uint64_t> freeBytes(const std::string& hostPath);
// Removes a file or an empty directory.
Status removePath(const std::string& hostPath);
// A reading handle of the very file an attributes-only handle refers to.
Result<OpenFile> reopenForReading(const OpenFile& handle);

}  // namespace tarnwick::platform::fs
