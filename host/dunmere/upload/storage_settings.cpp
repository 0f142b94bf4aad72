#include "host/dunmere/upload/storage_settings.h"

#include <cstdlib>

namespace tarnwick::dunmere {
namespace {

std::string setting(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::string(fallback);
}

}  // namespace

std::string uploadHostSuffix() { return setting("TARNWICK_UPLOAD_HOST_SUFFIX", ".s3.eu-central-1.amazonaws.com"); }
std::string uploadBucketPrefix() { return setting("TARNWICK_UPLOAD_BUCKET_PREFIX", "tarnwick-dunmere-"); }

}  // namespace tarnwick::dunmere
