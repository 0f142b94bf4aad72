#pragma once
// Carries one staged set to object storage: proves the staged archive is still what
// prepared.json describes, asks the web service for an upload capability, refuses
// any capability that could send the archive elsewhere, unbounded or over an existing
// object, sends one HTTPS PUT and asks the service to complete the backup.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/http/http_client.h"
#include "host/dunmere/prepared.h"
#include "host/dunmere/upload/storage_settings.h"
#include "host/dunmere/upload/upload_broker.h"
#include "platform/fs/open_file.h"

namespace tarnwick::dunmere {

// (received bytes, total bytes); may be called on the transfer's own thread.
using UploadProgress = std::function<void(std::int64_t received, std::int64_t total)>;

inline constexpr std::int64_t kMaxUploadBytes = 5368709120;  // 5 GiB: one PUT, no multi-part
inline constexpr std::size_t kAnswerBodyBytes = 4096;    // of the storage answer, read and dropped

// The request body: counts what the HTTP client reads and reports it.
class progressReader {
 public:
  progressReader(platform::fs::OpenFile& inner, std::int64_t total, UploadProgress progress)
      : inner_(inner), total_(total), progress_(std::move(progress)) {}
  // Reads from the archive and reports progress after every read, the last empty one too.
  platform::fs::ReadOutcome Read(char* buffer, std::size_t n);
  std::int64_t received() const { return received_; }

 private:
  platform::fs::OpenFile& inner_;
  std::int64_t received_ = 0;
  std::int64_t total_ = 0;
  UploadProgress progress_;
};

using HttpSend = std::function<std::expected<base::http::Response, base::http::Error>(const base::http::Request&)>;

struct UploadOptions {
  std::string hostSuffix = uploadHostSuffix();
  std::string bucketPrefix = uploadBucketPrefix();
  // The transfer itself; tests route it to a loopback peer.
  HttpSend send = [](const base::http::Request& r) { return base::http::perform(r); };
};

// True for the failures that mean the staged archive itself no longer matches its
// prepared.json ("staged archive size mismatch", "staged archive checksum mismatch"): the
// job is damaged, not the set, and a staging built again from the set replaces it.
bool isStagedArchiveDamage(const platform::fs::Failure& failure);

// Where a capability of the web service may send the archive: an https address without
// user, password, port or fragment on a host of the upload suffix with the bucket prefix.
struct Destination {
  std::string url;   // written out again from the parsed form
  std::string path;  // percent-decoded
};
std::optional<Destination> parseDestination(const std::string& text, const UploadOptions& options);
// The canonical spelling of a header the capability may set; none for any other header.
std::optional<std::string_view> canonicalHeader(std::string_view key);
// False for a header value that holds a line break or another control character but tab.
bool plainHeaderValue(std::string_view value);

Status UploadPreparedProgress(const Context& ctx, std::string_view job, UploadBroker* broker, const UploadProgress& progress,
                              const Prepared& prepared);
Status UploadPreparedProgress(const Context& ctx, std::string_view job, UploadBroker* broker, const UploadProgress& progress,
                              const Prepared& prepared, const UploadOptions& options);

}  // namespace tarnwick::dunmere
