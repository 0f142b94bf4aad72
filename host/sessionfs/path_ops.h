#pragma once
// File operations on absolute Windows paths, each under the access strategy chosen
// afresh for its path.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/sessionfs/access.h"
#include "host/sessionfs/root.h"
#include "platform/fs/context.h"

namespace tarnwick::sessionfs {

// Chooses the strategy for path, runs fn under it (fn is not run when that fails) and
// releases the strategy before returning fn's result.
Status WithPath(std::string_view path, const std::function<Status()>& fn);

Result<FileInfo> Lstat(std::string_view path);
// All entries of a directory, sorted by name.
Listing ReadDir(std::string_view path);
// A new uniquely named directory inside path ("*" in pattern, or its end, takes the random part).
Result<std::string> MkdirTemp(std::string_view path, std::string_view pattern);
Status Remove(std::string_view path);
Result<OpenFile> Open(std::string_view path);
Result<Root> OpenRoot(std::string_view path);
// A root proven to be the very real (or cloud) directory first examined.
Result<Root> OpenDiscoveryRoot(std::string_view path);

// Whether this process (never the service) may hydrate path: it lies in a cloud folder
// of the process user's own profile.
bool CloudHydrationAllowed(std::string_view path);

}  // namespace tarnwick::sessionfs
