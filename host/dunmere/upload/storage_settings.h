#pragma once
// Where staged archives may be sent: the host names of the object store that the web
// service issues upload capabilities for. Both are fixed when the agent is built (CMake
// options); nothing at run time changes them.
#include <string>

namespace tarnwick::dunmere {

// The end of every acceptable upload host name, beginning with a dot.
std::string uploadHostSuffix();
// The beginning of every acceptable upload host name: the bucket-name prefix.
std::string uploadBucketPrefix();

}  // namespace tarnwick::dunmere
