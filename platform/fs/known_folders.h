#pragma once
// The signed-in user's profile folders as Windows paths of the mapped tree.
#include <string>

#include "platform/fs/failure.h"

namespace tarnwick::platform::fs {

// C:\Users\<login name of this process's user>.
std::string userProfileFolder();

// The user's Downloads known folder (it need not exist yet).
Result<std::string> knownDownloadsFolder();

}  // namespace tarnwick::platform::fs
