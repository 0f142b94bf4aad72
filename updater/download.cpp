#include "updater/download.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "base/http/http_client.h"
#include "platform/signing/sha256_stream.h"

namespace tarnwick::updater {
namespace {

constexpr std::size_t kWriteBuffer = 1 << 20;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { close(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int close() {
    int r = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return r;
  }

 private:
  int fd_;
};

std::string systemError(const std::string& what, int err) { return what + ": " + std::strerror(err); }

bool writeAll(int fd, const char* data, std::size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

// Hashes and buffers the body on its way to the file, refusing to take more than
// `limit` bytes so that an endless body ends early.
class DownloadSink {
 public:
  DownloadSink(int fd, std::uint64_t limit) : fd_(fd), limit_(limit) { buffer_.reserve(kWriteBuffer); }

  bool take(const char* data, std::size_t len) {
    received_ = true;
    if (count_ + len > limit_) {
      overlong_ = true;
      return false;
    }
    count_ += len;
    sha_.update(data, len);
    if (buffer_.size() + len > kWriteBuffer && !flush()) return false;
    if (len >= kWriteBuffer) return writeAll(fd_, data, len) || fail();
    buffer_.insert(buffer_.end(), data, data + len);
    return true;
  }

  bool flush() {
    bool ok = writeAll(fd_, buffer_.data(), buffer_.size());
    buffer_.clear();
    return ok || fail();
  }

  bool failed() const { return failed_ || overlong_; }
  bool received() const { return received_; }
  std::uint64_t count() const { return count_; }
  std::string digest() { return sha_.finishHex(); }

 private:
  bool fail() {
    failed_ = true;
    return false;
  }

  int fd_;
  std::uint64_t limit_;
  std::uint64_t count_ = 0;
  bool received_ = false, overlong_ = false, failed_ = false;
  std::vector<char> buffer_;
  platform::signing::Sha256Stream sha_;
};

}  // namespace

std::expected<void, std::string> Download(const std::filesystem::path& destination, const Manifest& manifest) {
  // The file is made before the request so that a taken name fails before any traffic;
  // it is owner-only like its folder, and executable because it is the installer.
  FileDescriptor file(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700));
  if (!file.valid()) return std::unexpected(systemError("open " + destination.string(), errno));
  auto discard = [&](std::string message) -> std::expected<void, std::string> {
    file.close();
    std::error_code ec;
    std::filesystem::remove(destination, ec);
    return std::unexpected(std::move(message));
  };

  DownloadSink sink(file.get(), static_cast<std::uint64_t>(manifest.Size) + 1);
  base::http::Request request;
  request.url = manifest.URL;
  request.timeout = std::chrono::seconds(1200);
  request.connectTimeout = std::chrono::seconds(15);
  request.onBodyData = [&sink](const char* data, std::size_t len) { return sink.take(data, len); };
  auto response = base::http::perform(request);

  if (!response && !sink.received()) return discard("could not securely download update");
  if (response && response->status >= 300 && response->status < 400) return discard("could not securely download update");
  if (response && response->status != 200) return discard("update download unavailable");
  bool copied = response.has_value() && !sink.failed() && sink.flush();
  if (!copied || sink.count() != static_cast<std::uint64_t>(manifest.Size) || sink.digest() != manifest.SHA256)
    return discard("update download failed integrity verification");
  if (::fsync(file.get()) != 0) return discard(systemError("flush " + destination.string(), errno));
  if (file.close() != 0) return discard(systemError("close " + destination.string(), errno));
  return {};
}

std::expected<void, std::string> VerifyFile(const std::filesystem::path& path, const Manifest& manifest) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::unexpected(systemError("open " + path.string(), errno));
  platform::signing::Sha256Stream sha;
  std::vector<char> buf(kWriteBuffer);
  std::uint64_t limit = static_cast<std::uint64_t>(manifest.Size) + 1, count = 0;
  while (count < limit) {
    ssize_t n = ::read(file.get(), buf.data(), std::min<std::uint64_t>(buf.size(), limit - count));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected("staged update was modified");
    if (n == 0) break;
    sha.update(buf.data(), static_cast<std::size_t>(n));
    count += static_cast<std::uint64_t>(n);
  }
  if (count != static_cast<std::uint64_t>(manifest.Size) || sha.finishHex() != manifest.SHA256)
    return std::unexpected("staged update was modified");
  return {};
}

}  // namespace tarnwick::updater
