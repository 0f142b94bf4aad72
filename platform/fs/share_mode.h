#pragma once
// Opening a file for reading while others may only read it (Windows' read-only share
// mode). Linux has no such lock: it is simulated with a shared advisory lock on the file,
// which every writer or deleter of this system that asks `writeShareBlocked` respects.
// Programs outside this system are not held back by it.
#include <string>

#include "platform/fs/failure.h"
#include "platform/fs/open_file.h"

namespace tarnwick::platform::fs {

// Opens an existing regular file (never through a final link) for reading and holds the
// shared lock while the handle stays open.
Result<OpenFile> openReadShareOnly(const std::string& hostPath, std::string name);

// True while some handle opened with openReadShareOnly keeps the file from writers.
bool writeShareBlocked(const std::string& hostPath);

}  // namespace tarnwick::platform::fs
