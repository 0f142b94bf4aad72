/*
 * Turns two compile-time macros into strings, building a new one on each call.
 */
#include "host/dunmere/upload/storage_settings.h"

namespace tarnwick::dunmere {

std::string uploadHostSuffix() { return TARNWICK_UPLOAD_HOST_SUFFIX; }
std::string uploadBucketPrefix() { return TARNWICK_UPLOAD_BUCKET_PREFIX; }

}  // namespace tarnwick::dunmere
