#pragma once
// Where staged archives may be sent: the host names of the object store that the web
// service issues upload capabilities for. Built-in values, each overridable by a setting.
#include <string>

namespace tarnwick::dunmere {

// The end of every acceptable upload host name, beginning with a dot
// (TARNWICK_UPLOAD_HOST_SUFFIX).
std::string uploadHostSuffix();
// The beginning of every acceptable upload host name: the bucket-name prefix
// (TARNWICK_UPLOAD_BUCKET_PREFIX).
std::string uploadBucketPrefix();

}  // namespace tarnwick::dunmere
