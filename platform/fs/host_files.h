#pragma once
// Single operations on host paths (already mapped from Windows paths).
#include <string>

#include "platform/fs/failure.h"
#include "platform/fs/file_info.h"
#include "platform/fs/open_file.h"

namespace tarnwick::platform::fs {

// Status of the entry itself (a final link not followed).
Result<FileInfo> lstatPath(const std::string& hostPath, std::string name);
// Opens for reading without blocking on pipes.
Result<OpenFile> openForReading(const std::string& hostPath, std::string name);
// A new directory; an existing one gives FailureKind::Exists.
Status makeDirectory(const std::string& hostPath, unsigned mode);
// Removes a file or an empty directory.
Status removePath(const std::string& hostPath);
// A reading handle of the very file an attributes-only handle refers to.
Result<OpenFile> reopenForReading(const OpenFile& handle);

}  // namespace tarnwick::platform::fs
