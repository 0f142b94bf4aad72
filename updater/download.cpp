/*
 * Fetches an installer into a new file, checks its size and SHA-256 against the manifest, and can
 * repeat that check on a stored file. Once the answer's head is a 200, Download creates the file
 * and a DownloadSink takes the body, hashing on the transfer's thread while a second thread
 * writes. The sink must be finished before the file is flushed, closed or removed, because its
 * writer uses the file until then. VerifyFile reads instead of receiving and ends with the same
 * comparison.
 */
#include "updater/download.h"

#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>

#include "updater/check.h"
#include "platform/fs/host_files.h"
#include "updater/private_dir.h"
#include "base/encoding/sha256_stream.h"

namespace tarnwick::updater {
namespace {

constexpr std::size_t kBlockBytes = 1 << 20;
// With blocks of 1 MiB this bounds the buffered body at 4 MiB, however slow the disk is.
constexpr std::size_t kBlocks = 4;


std::string systemError(const std::string& what, int err) { return what + ": " + std::strerror(err); }

// Hashes the body on its way in and hands it in blocks to a writer thread, so that the
// disk write overlaps with receiving; at most kBlocks blocks are ever held. Refuses to
// take more than `limit` bytes so that an endless body ends early.
class DownloadSink {
 public:
  DownloadSink(platform::fs::OpenFile& file, std::uint64_t limit) : file_(file), limit_(limit) {
    current_.reserve(kBlockBytes);
    // Starts at 1 because current_ is already one of the kBlocks blocks. The thread is started
    // after the loop, when the lists it shares are ready.
    for (std::size_t i = 1; i < kBlocks; ++i) {
      free_.emplace_back();
      free_.back().reserve(kBlockBytes);
    }
    writer_ = std::thread([this] { writeBlocks(); });
  }
  // Joins the writer on every way out; destroying a std::thread that is still joinable would
  // terminate the program.
  ~DownloadSink() { finish(); }
  DownloadSink(const DownloadSink&) = delete;
  DownloadSink& operator=(const DownloadSink&) = delete;

  // Runs on the transfer's thread; false aborts the transfer.
  bool take(const char* data, std::size_t len) {
    received_ = true;
    // Download passes Size + 1 as the limit. For a Size of 1000, a piece that brings the count to
    // 1001 is still taken and fails the size comparison later, while one that would reach 1002
    // aborts here.
    if (count_ + len > limit_) {
      overlong_ = true;
      return false;
    }
    count_ += len;
    sha_.update(std::string_view(data, len));
    // A piece may span blocks: with 10 bytes of room left and 25 arriving, 10 complete the block,
    // it is handed over, and 15 start the next.
    while (len > 0) {
      std::size_t n = std::min(len, kBlockBytes - current_.size());
      current_.insert(current_.end(), data, data + n);
      data += n;
      len -= n;
      if (current_.size() == kBlockBytes && !handOver()) return false;
    }
    return true;
  }

  // Hands over what is left and waits for the writer; true when every byte was written.
  // The file may be closed only after this.
  bool finish() {
    // A second call finds the writer already joined and only returns the flag, so the destructor
    // may follow an explicit finish.
    if (writer_.joinable()) {
      if (!current_.empty()) handOver();
      {
        // Setting the flag under the lock keeps the writer from missing it between testing its
        // condition and going to sleep.
        std::lock_guard lock(mu_);
        closing_ = true;
      }
      cv_.notify_all();
      writer_.join();
    }
    std::lock_guard lock(mu_);
    return !writeFailed_;
  }

  bool failed() {
    std::lock_guard lock(mu_);
    return writeFailed_ || overlong_;
  }
  bool received() const { return received_; }
  std::uint64_t count() const { return count_; }
  std::string digest() { return sha_.finishHex(); }

 private:
  // Exchanges the full block for an empty one. When none is free it waits, which slows the
  // transfer to the speed of the disk; a failed write also ends the wait, and the false result
  // makes take abort the transfer.
  bool handOver() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return !free_.empty() || writeFailed_; });
    if (writeFailed_) return false;
    full_.push_back(std::move(current_));
    current_ = std::move(free_.back());
    free_.pop_back();
    current_.clear();
    cv_.notify_all();
    return true;
  }

  void writeBlocks() {
    std::unique_lock lock(mu_);
    while (true) {
      cv_.wait(lock, [this] { return !full_.empty() || closing_; });
      // closing_ alone does not end the loop: blocks queued before it was set are written first.
      if (full_.empty()) return;
      std::vector<char> block = std::move(full_.front());
      full_.pop_front();
      // After a failed write the remaining blocks are not written but still return to free_, so
      // the queue keeps draining and finish can join.
      bool skip = writeFailed_;
      // The lock is released during the write so that handOver can queue further blocks meanwhile.
      lock.unlock();
      bool ok = skip || file_.writeAll(std::string_view(block.data(), block.size())).has_value();
      lock.lock();
      if (!ok) writeFailed_ = true;
      block.clear();
      free_.push_back(std::move(block));
      cv_.notify_all();
    }
  }

  platform::fs::OpenFile& file_;
  std::uint64_t limit_;
  // The writer thread does not touch the count, the two flags, current_ or the hash, so they are
  // used without the lock.
  std::uint64_t count_ = 0;
  bool received_ = false, overlong_ = false;
  std::vector<char> current_;
  base::Sha256Stream sha_;

  std::mutex mu_;  // guards the block lists and the flags below
  std::condition_variable cv_;
  std::deque<std::vector<char>> full_;
  std::vector<std::vector<char>> free_;
  bool closing_ = false, writeFailed_ = false;
  std::thread writer_;
};

}  // namespace

std::expected<void, std::string> Download(const platform::fs::HeldFolder& folder, const std::string& name, const Manifest& manifest, const Settings& settings) {
  // Refuses before any request is made; O_EXCL below still decides if the name appears in the
  // meantime.
  if (folder.info(name)) return std::unexpected(systemError("open " + (folder.path() / name).string(), EEXIST));
  // Declared before the sink and so destroyed after it: the sink holds a reference to this file,
  // and its destructor joins the writer.
  platform::fs::OpenFile file;
  std::optional<std::string> createFailure;
  std::optional<DownloadSink> sink;
  auto request = updateRequest(settings, manifest.URL, std::chrono::seconds(1200));
  long status = 0;
  bool redirect = false;
  // Only a 200 body is taken, and its file is made only then: anything else is refused
  // before a file exists. The file is owner-only like its folder, and executable because
  // it is the installer.
  request.onResponseHead = [&](long s, const base::http::Headers& headers) {
    status = s;
    redirect = isRefusedRedirect(s, headers);
    if (s != 200) return false;
    auto made = folder.openFile(name, O_WRONLY | O_CREAT | O_EXCL, 0700);
    if (!made) {
      createFailure = made.error().message();
      return false;
    }
    file = std::move(*made);
    sink.emplace(file, static_cast<std::uint64_t>(manifest.Size) + 1);
    return true;
  };
  request.onBodyData = [&sink](const char* data, std::size_t len) { return sink && sink->take(data, len); };
  auto response = base::http::perform(request);
  bool written = sink && sink->finish();
  // The file is open only if this call created it, so a file that made O_EXCL fail is left in
  // place.
  auto discard = [&](std::string message) -> std::expected<void, std::string> {
    if (file.isOpen()) {
      (void)file.close();
      (void)folder.removeFile(name);
    }
    return std::unexpected(std::move(message));
  };

  // Comes first because the status is already 200 here and the transfer was aborted by the handler
  // itself; the later messages would hide the real cause.
  if (createFailure) return discard(*createFailure);
  if (status == 0 || redirect) return discard("could not securely download update");
  if (status != 200) return discard("update download unavailable");
  // From the 200 on, a transfer that breaks off is a body that did not arrive whole.
  bool copied = response.has_value() && response->status == 200 && !sink->failed() && written;
  if (!copied || sink->count() != static_cast<std::uint64_t>(manifest.Size) || sink->digest() != manifest.SHA256)
    return discard("update download failed integrity verification");
  if (auto synced = file.sync(); !synced) return discard("flush " + (folder.path() / name).string() + ": " + synced.error().message());
  if (auto closed = file.close(); !closed) return discard("close " + (folder.path() / name).string() + ": " + closed.error().message());
  return {};
}

std::expected<void, std::string> Download(const std::filesystem::path& destination, const Manifest& manifest, const Settings& settings) {
  auto folder = platform::fs::HeldFolder::openTrusted(destination.parent_path(), updateFolderTrust());
  if (!folder) return std::unexpected(folderRefusalMessage(folder.error(), destination.parent_path()));
  return Download(*folder, destination.filename().string(), manifest, settings);
}

std::expected<void, std::string> VerifyFile(const platform::fs::OpenFile& file, const Manifest& manifest) {
  base::Sha256Stream sha;
  std::vector<char> buf(kBlockBytes);
  // Reading one byte past the expected size exposes a longer file without reading all of it. For a
  // Size of 2,500,000 the requests are 1,048,576, 1,048,576 and 402,849 bytes; a correct file
  // comes up one byte short on the last, a longer one makes the count 2,500,001 and is refused.
  std::uint64_t limit = static_cast<std::uint64_t>(manifest.Size) + 1, count = 0;
  while (count < limit) {
    auto got = file.readAt(buf.data(), std::min<std::uint64_t>(buf.size(), limit - count), static_cast<std::int64_t>(count));
    if (got.failure && got.failure->kind() != platform::fs::FailureKind::EndOfData) return std::unexpected("staged update was modified");
    sha.update(buf.data(), got.count);
    count += got.count;
    // The end of the data may arrive together with the last bytes, so they are hashed and counted
    // before the loop stops.
    if (got.failure) break;
  }
  if (count != static_cast<std::uint64_t>(manifest.Size) || sha.finishHex() != manifest.SHA256)
    return std::unexpected("staged update was modified");
  return {};
}

std::expected<void, std::string> VerifyFile(const std::filesystem::path& path, const Manifest& manifest) {
  auto file = platform::fs::openForReading(path.string(), path.filename().string(), platform::fs::FinalLink::refuse);
  if (!file) return std::unexpected("open " + path.string() + ": " + file.error().message());
  return VerifyFile(*file, manifest);
}

}  // namespace tarnwick::updater
