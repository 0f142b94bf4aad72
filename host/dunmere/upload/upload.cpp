/*
 * Sends one staged archive with a single PUT, each step gating the next: the file is opened and
 * hashed before the broker is asked for anything, the broker's answer is checked before a request
 * is built, and Complete is called only after status 200 or 412. Hashing and sending share one
 * open file, so the body comes from the file that was checked and not from a second lookup by
 * name. They also share its read position, hence the rewind between them.
 */
#include "host/dunmere/upload/upload.h"

#include "base/strings/ascii.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include <curl/curl.h>

#include "base/encoding/sha256_stream.h"
#include "host/dunmere/upload/storage_settings.h"
#include "platform/fs/confined_dir.h"
#include "platform/fs/windows_paths.h"
#include "host/dunmere/fs_helpers.h"

namespace tarnwick::dunmere {
namespace {
using fs_helpers::plain;

using platform::fs::Failure;
using platform::fs::OpenFile;
using platform::fs::fail;

constexpr std::chrono::minutes kUploadTimeout{30};
constexpr std::size_t kReadChunk = 256 * 1024;


struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlFree>;

// Copies the part out because curl allocates the text and wants it back through curl_free. Curl
// reports an absent part as an error code, which becomes nullopt, so callers can test for
// presence.
std::optional<std::string> urlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

// Carries no data: the type alone is the mark, so the wording of a failure can change without
// breaking isStagedArchiveDamage.
struct StagedArchiveDamage final : platform::fs::FailureDetail {};

// The failure of text `text` that isStagedArchiveDamage recognises.
platform::fs::Failure damaged(const char* text) {
  return platform::fs::Failure::wrap("%w", plain(text), std::make_shared<const StagedArchiveDamage>());
}

// Both headers must be present under their lower-case keys. The length is compared as text: an
// archive of 1048576 bytes needs exactly "1048576". The "*" makes storage refuse the PUT when the
// object already exists.
bool bounded(const UploadCapability& cap, std::int64_t archiveBytes) {
  auto length = cap.Headers.find("content-length");
  auto match = cap.Headers.find("if-none-match");
  return length != cap.Headers.end() && length->second == std::to_string(archiveBytes) && match != cap.Headers.end() &&
         match->second == "*";
}

// Link-free status, open and the checks that the file is the recorded regular file.
Result<OpenFile> openStagedArchive(std::string_view job, const Prepared& prepared) {
  auto host = platform::fs::toHostPath(job);
  if (!host) return fail(plain("staged archive must be a regular file"));
  auto dir = platform::fs::ConfinedDir::openPath(*host, std::string(job));
  if (!dir) return fail(plain("staged archive must be a regular file"));
  // Looked at before opening, so that a link or a pipe is turned away without being opened.
  auto status = dir->lstat("backup.zip.age");
  if (!status || !status->isRegular()) return fail(plain("staged archive must be a regular file"));
  auto file = dir->open("backup.zip.age", O_RDONLY | O_CLOEXEC);
  if (!file) return fail(file.error());
  // Asked of the open file, since the name could have come to mean another file after the lstat.
  auto info = file->stat();
  if (!info || !info->isRegular() || info->size != prepared.ArchiveBytes) return fail(damaged("staged archive size mismatch"));
  return std::move(*file);
}

Status checkDigest(OpenFile& file, const Prepared& prepared) {
  base::Sha256Stream digest;
  std::string buffer(kReadChunk, '\0');
  // One byte more than recorded, so a file that grew after the size check is noticed: with 1000
  // recorded bytes up to 1001 are hashed, and the extra byte changes the digest.
  std::int64_t remaining = prepared.ArchiveBytes + 1;
  while (remaining > 0) {
    auto got = file.read(buffer.data(), static_cast<std::size_t>(std::min<std::int64_t>(remaining, kReadChunk)));
    // Hashed before the failure is examined, because a read can deliver its last bytes together
    // with the end of data.
    digest.update(std::string_view(buffer.data(), got.count));
    remaining -= static_cast<std::int64_t>(got.count);
    if (got.failure) {
      if (got.failure->hasKind(platform::fs::FailureKind::EndOfData)) break;
      return fail(*got.failure);
    }
    // An empty read leaves `remaining` unchanged, so without this the loop would never end.
    if (got.count == 0) break;
  }
  if (digest.finishHex() != prepared.ArchiveSHA256) return fail(damaged("staged archive checksum mismatch"));
  return {};
}

// The time left until the deadline, held between 1 ms and kUploadTimeout: 10 minutes left gives
// 10, two hours left gives 30 minutes, and a deadline already past gives 1 ms instead of a zero or
// negative limit.
std::chrono::milliseconds transferTimeout(const Context& ctx) {
  std::chrono::milliseconds limit = kUploadTimeout;
  if (auto deadline = ctx.deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - ctx.clock().monotonic());
    limit = std::clamp(left, std::chrono::milliseconds(1), limit);
  }
  return limit;
}

}  // namespace

std::optional<Destination> parseDestination(const std::string& text, const UploadOptions& options) {
  Url url(curl_url());
  // The flag lets curl parse schemes it cannot transfer itself; the comparison below then decides
  // on the scheme.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  auto scheme = urlPart(url.get(), CURLUPART_SCHEME);
  if (!scheme || base::asciiLower(*scheme) != "https") return std::nullopt;
  if (urlPart(url.get(), CURLUPART_USER) || urlPart(url.get(), CURLUPART_PASSWORD) || urlPart(url.get(), CURLUPART_OPTIONS))
    return std::nullopt;
  // Curl reports a port only when the text spells one out, so even ":443" is refused.
  if (urlPart(url.get(), CURLUPART_PORT) || urlPart(url.get(), CURLUPART_FRAGMENT)) return std::nullopt;
  // A bare '#' leaves no fragment part behind but still marks one.
  if (text.find('#') != std::string::npos) return std::nullopt;
  auto host = urlPart(url.get(), CURLUPART_HOST);
  // The length test keeps prefix and suffix from sharing characters: with prefix "ab-x" and suffix
  // "x.test", the host "ab-x.test" passes both matches but has 9 characters where 10 are needed.
  if (!host || !host->ends_with(options.hostSuffix) || !host->starts_with(options.bucketPrefix) ||
      host->size() < options.hostSuffix.size() + options.bucketPrefix.size())
    return std::nullopt;
  // Decoded for the caller's comparison, while the URL below keeps its encoding for the request.
  auto path = urlPart(url.get(), CURLUPART_PATH, CURLU_URLDECODE);
  auto full = urlPart(url.get(), CURLUPART_URL);
  if (!path || !full) return std::nullopt;
  return Destination{*full, *path};
}

namespace {

struct AllowedHeader {
  std::string_view key;
  std::string_view canonical;
};
// Keys must be in lower case, as canonicalHeader lowers only its argument.
constexpr AllowedHeader kAllowedHeaders[] = {
    {"content-length", "Content-Length"},
    {"if-none-match", "If-None-Match"},
    {"x-amz-checksum-sha256", "X-Amz-Checksum-Sha256"},
    {"x-amz-server-side-encryption", "X-Amz-Server-Side-Encryption"},
    {"content-type", "Content-Type"},
};

}  // namespace

// The returned view points into the constant table, not into the local `k`, so it stays valid
// after the return.
std::optional<std::string_view> canonicalHeader(std::string_view key) {
  std::string k = base::asciiLower(key);
  for (const auto& h : kAllowedHeaders)
    if (h.key == k) return h.canonical;
  return std::nullopt;
}

// A line break in a value would let the capability write headers of its own choosing.
bool plainHeaderValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    // Where char is signed, a byte such as 0xC3 is negative and would pass for a control character
    // without this cast.
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7F;
  });
}


bool isStagedArchiveDamage(const platform::fs::Failure& failure) { return failure.detail<StagedArchiveDamage>() != nullptr; }

// `received_` grows before the callback runs, so the callback sees this read included. It counts
// bytes handed to the HTTP client, not bytes storage has accepted.
platform::fs::ReadOutcome progressReader::Read(char* buffer, std::size_t n) {
  auto out = inner_.read(buffer, n);
  received_ += static_cast<std::int64_t>(out.count);
  if (progress_) progress_(received_, total_);
  return out;
}

Status UploadPreparedProgress(const Context& ctx, std::string_view job, UploadBroker* broker, const UploadProgress& progress,
                              const Prepared& prepared) {
  return UploadPreparedProgress(ctx, job, broker, progress, prepared, UploadOptions{});
}

Status UploadPreparedProgress(const Context& ctx, std::string_view job, UploadBroker* broker, const UploadProgress& progress,
                              const Prepared& prepared, const UploadOptions& options) {
  // The lower bound also keeps the later cast of ArchiveBytes to an unsigned length from wrapping.
  if (!broker || prepared.ArchiveBytes < 1 || prepared.ArchiveBytes > kMaxUploadBytes) return fail(plain("invalid upload job"));
  auto file = openStagedArchive(job, prepared);
  if (!file) return fail(file.error());
  if (auto ok = checkDigest(*file, prepared); !ok) return ok;

  auto answer = broker->Candidate(ctx, prepared);
  if (!answer) return fail(answer.error());
  if (answer->BackupID.empty()) return fail(plain("missing backup identity"));
  // Nothing is left to send, so this is a success without a transfer or a Complete call.
  if (answer->State == "verified") return {};
  if (answer->State != "pending") return fail(plain("backup is not pending"));

  auto destination = parseDestination(answer->Upload.URL, options);
  if (!destination) return fail(plain("invalid Dunmere storage destination"));
  // Ties the URL to this site and this backup: site "s1" and backup "b7" allow only
  // "/sites/s1/sets/b7/backup.zip.enc".
  if (destination->path != "/sites/" + prepared.SiteID + "/sets/" + answer->BackupID + "/backup.zip.enc")
    return fail(plain("upload belongs to another backup"));
  if (!bounded(answer->Upload, prepared.ArchiveBytes)) return fail(plain("unbounded upload capability"));
  // checkDigest left the position at the end of the file; without this the body would be empty.
  if (auto rewound = file->rewind(); !rewound) return fail(rewound.error());

  base::http::Request request;
  request.method = "PUT";
  request.url = destination->url;
  request.httpsOnly = true;
  request.contentLength = static_cast<std::uint64_t>(prepared.ArchiveBytes);
  // Shared because a std::function must be copyable and its copies have to advance one counter.
  // The reader only refers to `file`, which must therefore outlive the send.
  auto body = std::make_shared<progressReader>(*file, prepared.ArchiveBytes, progress);
  // A read failure ends the body early; the transfer then fails for the missing bytes.
  request.bodyReader = [body](char* buf, std::size_t max) { return body->Read(buf, max).count; };
  for (const auto& [key, value] : answer->Upload.Headers) {
    auto canonical = canonicalHeader(key);
    if (!canonical || !plainHeaderValue(value)) return fail(plain("unexpected upload header"));
    // The map tells "Content-Length" and "content-length" apart, so both can arrive. The later one
    // replaces the earlier, and the all-lower-case spelling, the one `bounded` checked, sorts last
    // and wins.
    std::erase_if(request.headers, [&](const auto& h) { return h.first == *canonical; });
    request.headers.emplace_back(*canonical, value);
  }
  // Worked out only now, so time spent on hashing and on the broker already counts against the
  // deadline.
  request.timeout = transferTimeout(ctx);
  request.stop = ctx.stopToken();
  // The storage service's answer is never kept, shown or logged; only its status
  // matters. At most kAnswerBodyBytes of it are taken before the transfer is closed, so
  // a storage peer that keeps talking cannot hold the upload open.
  struct Answer {
    long status = 0;
    std::size_t bytes = 0;
    bool cut = false;
  };
  auto seen = std::make_shared<Answer>();
  request.onResponseHead = [seen](long status, const base::http::Headers&) {
    seen->status = status;
    return true;
  };
  request.onBodyData = [seen](const char*, std::size_t len) {
    seen->bytes += len;
    // Exactly 4096 bytes still pass; byte 4097 ends the transfer.
    seen->cut = seen->bytes > kAnswerBodyBytes;
    return !seen->cut;
  };

  auto response = options.send(request);
  long status = 0;
  // Cutting the body short makes the send fail, but the status had already arrived with the head,
  // so it still decides the outcome.
  if (response) status = response->status;
  else if (seen->cut) status = seen->status;
  else return fail(plain("offsite upload interrupted"));
  // 412 means the object is already there, for instance from a try that stored it but never
  // reached Complete. The service then judges the stored copy.
  if (status == 200 || status == 412) return broker->Complete(ctx, answer->BackupID);
  return fail(plain("offsite upload was not accepted"));
}

}  // namespace tarnwick::dunmere
