/*
 * Turns a set folder into a manifest by walking it once, checking each entry, and reading and
 * hashing each regular file. The walking thread does all the reading and is the only one to touch
 * the manifest; most hashing runs on a pool whose results come back as futures and are filled in
 * by entry index. For that reason the files may be sorted only after the walk has ended and the
 * digests are settled. With a progress callback, a counting walk comes first and its totals must
 * match what the inspection then finds.
 */
#include "host/dunmere/examine/examine_set.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "host/dunmere/pending.h"
#include "host/dunmere/examine/set_names.h"
#include "host/dunmere/examine/set_walk.h"
#include "base/encoding/sha256_stream.h"
#include "base/strings/unicode_fold.h"
#include "host/dunmere/examine/version_evidence.h"
#include "host/sessionfs/path_ops.h"
#include "host/sessionfs/windows_names.h"
#include "host/dunmere/fs_helpers.h"
#include "host/dunmere/chunk_digest.h"
#include "host/dunmere/work_pool.h"

namespace tarnwick::dunmere {

using platform::fs::fail;
using platform::fs::FailureKind;
using platform::fs::Status;

namespace {
using fs_helpers::plain;


// Both the single buffer of copyInspection and the pool's buffers are made this size, so a read
// never asks for more than a buffer holds.
constexpr std::size_t kInspectionChunk = 65536;

// The read loop of an inspection: reads at most `maxBytes` in chunks of kInspectionChunk
// into the buffers `nextBuffer` gives and hands each to `deliver`. Cancellation, empty
// reads and the end of the file are handled alike for every caller.
template <typename NextBuffer, typename Deliver>
Result<std::int64_t> copyInspectionChunks(const platform::fs::Context& ctx, platform::fs::OpenFile& source, std::int64_t maxBytes,
                                          NextBuffer&& nextBuffer, Deliver&& deliver,
                                          const std::function<void(std::int64_t)>& byteProgress) {
  std::int64_t copied = 0;
  int empty = 0;
  for (;;) {
    if (auto e = ctx.err(); !e) return fail(e.error());
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(kInspectionChunk, maxBytes - copied));
    // Reaching maxBytes is a success like the end of the file, so a caller who needs to tell them
    // apart must allow more bytes than it expects.
    if (want == 0) return copied;
    char* buffer = nextBuffer();
    auto got = source.read(buffer, want);
    // Checked again because the read may have taken long; bytes that arrive after a cancellation
    // are not delivered.
    if (auto e = ctx.err(); !e) return fail(e.error());
    // Data is handled before the failure, so a read that gives its last bytes together with the
    // end of the file loses none of them.
    if (got.count > 0) {
      if (auto st = deliver(std::string_view(buffer, got.count)); !st) return fail(st.error());
      if (byteProgress) byteProgress(static_cast<std::int64_t>(got.count));
      copied += static_cast<std::int64_t>(got.count);
      empty = 0;
    } else if (!got.failure && ++empty >= 100) {
      return fail(plain("multiple Read calls return no data or error"));
    }
    if (got.failure) {
      if (got.failure->hasKind(FailureKind::EndOfData)) return copied;
      return fail(*got.failure);
    }
  }
}

TimeValue fileTime(const platform::fs::FileTime& t) { return TimeValue{t.seconds, t.nanos, 0}; }

TimeValue nowValue(const platform::fs::Context& ctx) { return TimeValue::fromSystem(ctx.clock().now()); }

// The state of one inspection, meant for a single run: the totals, the seen names and the manifest
// all build up and are not reset. The limits, context, callback and manifest are held by reference
// and must outlive it.
class Inspection {
 public:
  Inspection(const InspectionLimits& limits, const platform::fs::Context& ctx, const InspectionProgress& progress, Manifest& m)
      : limits_(limits), ctx_(ctx), progress_(progress), m_(m) {}

  Status run(sessionfs::Root& root, bool hasTopRegData) {
    root_ = &root;
    hasTopRegData_ = hasTopRegData;
    // The totals exist only when someone listens, as they cost a second walk. Without a callback
    // they stay zero and the checks against them are skipped.
    if (progress_) {
      auto counted = inspectionBytes(ctx_, root, limits_);
      if (!counted) return fail(counted.error());
      total_ = counted->first;
      totalFiles_ = counted->second;
      read_ = InspectionRead{0, total_, 0, totalFiles_, TimeValue{}, false};
      progress_(read_);
    }
    auto st = walkRoot(root, [this](const std::string& p, const FileInfo& info) { return visit(p, info); }, setWalkFailure);
    if (!st) return st;
    // After this no entry has a blank digest. The earlier returns skip it, so a failed run can
    // leave digests unfilled.
    settle(true);
    // The size check in visit notices a set that grew in bytes; this one also catches files
    // removed, or empty files added, since the count.
    if (progress_ && (m_.Bytes != total_ || static_cast<std::int64_t>(m_.Files.size()) != totalFiles_))
      return fail(backupPending("backup inventory changed during inspection"));
    if (m_.Files.empty()) return fail(plain("empty backup set"));
    if (auto e = ctx_.err(); !e) return fail(e.error());
    if (progress_) {
      // Completed is reported only once the totals, the empty-set test and the last cancellation
      // test have passed.
      read_.Completed = true;
      progress_(read_);
    }
    return {};
  }

 private:
  Status visit(const std::string& path, const FileInfo& listed) {
    settle(false);
    if (auto e = ctx_.err(); !e) return fail(e.error());
    if (path == ".") return {};
    if (listed.isLink()) return fail(plain("links are not allowed in backup sets"));
    // A listed name holding a separator or a colon would be read as another path.
    // A name that is not UTF-8 could not be written into the manifest as it is stored
    // in the archive, and so could not be restored by name.
    if (listed.name.find_first_of("\\:") != std::string::npos || !base::validUtf8(listed.name))
      return fail(plain("unsafe backup path"));
    const std::string rel = windowsRelative(path);
    // The listing may be out of date by now, so the decisions below rest on a fresh look at the
    // entry. The link test is repeated for the same reason.
    auto info = root_->Lstat(rel);
    if (!info) return fail(pendingIfEntryDisappeared(info.error()));
    if (info->isLink()) return fail(plain("links are not allowed in backup sets"));
    // A directory passes only if it has no type bits besides directory and irregular; one with
    // other bits goes on to the regular-file test.
    if (info->isDirectory() && !(info->type & ~static_cast<std::uint32_t>(platform::fs::kTypeDirectory) & ~platform::fs::kTypeIrregular))
      return {};
    if (!root_->RegularFile(rel, *info)) return fail(plain("special files are not allowed"));
    if (path.find_first_of("\\:") != std::string::npos || path.starts_with("../"))
      return fail(plain("unsafe backup path"));
    // Paths are compared case-folded: after "Data/A.bin", a file "data/a.bin" is refused, as the
    // two would collide where names ignore case. Directories have returned already and are not
    // recorded.
    if (!seen_.insert(base::unicodeFold(path)).second) return fail(plain("case-ambiguous backup path"));
    // The sizes are compared by subtraction so that no sum can overflow. Bytes never passes
    // totalBytes because each file was held to the remainder.
    if (static_cast<std::int64_t>(m_.Files.size()) >= limits_.files || info->size > limits_.fileBytes ||
        info->size > limits_.totalBytes - m_.Bytes)
      return fail(plain("backup exceeds inspection limits"));
    // With 100 bytes counted and 70 already taken, 30 remain, so a file of 40 means the set grew
    // after the count.
    if (progress_ && total_ - m_.Bytes < info->size) return fail(backupPending("backup size changed during inspection"));
    return hashFile(path, rel, *info);
  }

  Status hashFile(const std::string& path, const std::string& rel, const FileInfo& info) {
    auto file = root_->Open(rel);
    if (!file) return fail(pendingIfEntryDisappeared(file.error()));
    auto opened = file->stat();
    if (!opened) return fail(opened.error());
    // Between the look at the path and the open, another file may have taken the name; this ties
    // the handle to the entry that was checked.
    if (!root_->SameFile(*opened, info)) return fail(backupPending("backup changed during inspection"));

    std::optional<MetadataHashVerifier> verifier;
    std::optional<Version> sfxVersion;
    std::optional<std::string> regData;
    const bool isRegData = sessionfs::equalFold(path, "RegData.ini");
    if (!hasTopRegData_ && sessionfs::equalFold(path, "EP_Data.exe")) {
      // The metadata is read ahead of the copy. The verifier then receives every chunk of the
      // copy, and complete() can still refuse the file before its version reaches the manifest.
      MetadataCapture capture(*file);
      auto evidence = ReadSelfExtractingMetadata(ctx_, &capture, static_cast<std::uint64_t>(info.size), true);
      if (!evidence) return fail(evidence.error());
      sfxVersion = sfxBackupVersion(*evidence, m_.InspectedAt);
      verifier.emplace(capture.verifier());
    } else if (isRegData && info.size <= kRegDataLimit) {
      regData.emplace();
    }
    // A file that gives version evidence is digested here with its evidence; every other
    // file is read here and digested on the pool while the walk goes on.
    const bool here = verifier || regData;
    std::optional<base::Sha256Stream> sha;
    std::optional<ChunkDigest> digest;
    Result<std::int64_t> copied = 0;
    const auto progress = [&](std::int64_t n) { byteProgress(n); };
    if (here) {
      sha.emplace();
      copied = copyInspection(
          ctx_,
          [&](std::string_view chunk) -> Status {
            sha->update(chunk);
            if (verifier) {
              auto w = verifier->Write(chunk);
              if (!w) return fail(w.error());
            }
            if (regData) regData->append(chunk);
            return {};
          },
          *file, info.size + 1, progress);
    } else {
      digest.emplace(pool());
      SharedChunk chunk;
      copied = copyInspectionChunks(
          ctx_, *file, info.size + 1,
          [&] {
            // Each read gets a buffer of its own, because the pool may still be hashing the
            // previous one. The update moves it away together with the view of its bytes.
            chunk = buffers_->take();
            return chunk->data();
          },
          [&](std::string_view bytes) -> Status {
            digest->update(std::move(chunk), bytes);
            return {};
          },
          progress);
    }
    // The time is taken from the open handle, so this must come before the close. Both run before
    // any result is looked at, which closes the file explicitly even after a failed read; the
    // read's own error is then reported first.
    auto second = file->stat();
    auto closed = file->close();
    if (!copied) return fail(pendingIfEntryDisappeared(copied.error()));
    if (verifier) {
      if (auto st = verifier->complete(); !st) return st;
    }
    if (!second) return fail(pendingIfEntryDisappeared(second.error()));
    if (!closed) return closed;
    auto latest = root_->Lstat(rel);
    if (!latest) return fail(pendingIfEntryDisappeared(latest.error()));
    // The handle shows whether the opened file was written to, the path whether the name now leads
    // elsewhere. Either change, or a byte count that differs from the checked size, makes the
    // result pending and adds no entry.
    const bool unchanged = *copied == info.size && second->modified == info.modified &&
                           root_->SameFile(*latest, info) && !latest->isLink() && latest->size == info.size &&
                           latest->modified == info.modified;
    if (!unchanged) return fail(backupPending("backup changed during inspection"));
    // An empty RegData.ini leaves the version as it was. The other branch can apply only when the
    // top level has no RegData.ini, so the two sources never compete.
    if (isRegData && regData && !regData->empty()) m_.VersionAtBackup = BackupVersion(*regData, m_.InspectedAt);
    else if (sfxVersion) m_.VersionAtBackup = sfxVersion;
    // A digest still running on the pool is filled in once it is done.
    if (!here) pending_.push_back(PendingDigest{m_.Files.size(), digest->finish()});
    m_.Files.push_back(Entry{path, *copied, here ? sha->finishHex() : std::string(), fileTime(info.modified)});
    if (progress_) {
      read_.Files += 1;
      read_.LastProgressAt = nowValue(ctx_);
      progress_(read_);
    }
    m_.Bytes += *copied;
    return {};
  }

  // Fills in the digests that are done, in read order; `wait` waits for all of them.
  void settle(bool wait) {
    // Works strictly from the front: a finished digest behind an unfinished one waits its turn.
    // Without `wait` it returns at once, so visit can call it for every entry and keep the queue
    // short.
    while (!pending_.empty()) {
      auto& front = pending_.front();
      if (!wait && front.digest.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
      m_.Files[front.index].SHA256 = front.digest.get();
      pending_.pop_front();
    }
  }

  WorkPool& pool() {
    // Made on first use, so a set whose files are all hashed in place never creates a pool. With 8
    // threads the buffer count is 4 * 8 + 4 = 36.
    if (!pool_) {
      const unsigned threads = passThreads();
      buffers_ = std::make_unique<ChunkBuffers>(4 * threads + 4, kInspectionChunk);
      pool_ = std::make_unique<WorkPool>(threads);
    }
    return *pool_;
  }

  void byteProgress(std::int64_t n) {
    if (!progress_) return;
    read_.Received += n;
    read_.LastProgressAt = nowValue(ctx_);
    // A file that grew since the count can push Received past Total; that step is withheld from
    // the callback, and the inspection fails at its later checks.
    if (read_.Received <= read_.Total) progress_(read_);
  }

  const InspectionLimits& limits_;
  const platform::fs::Context& ctx_;
  const InspectionProgress& progress_;
  Manifest& m_;
  sessionfs::Root* root_ = nullptr;
  bool hasTopRegData_ = false;
  // Case-folded paths of the files seen so far.
  std::set<std::string> seen_;
  std::int64_t total_ = 0;
  std::int64_t totalFiles_ = 0;
  // Running progress, changed in place and handed to the callback by reference.
  InspectionRead read_;
  struct PendingDigest {
    std::size_t index;  // into the manifest's files, which are sorted only at the end
    std::shared_future<std::string> digest;
  };
  // The pool goes before the buffers its jobs hold, the pending files before the pool.
  std::unique_ptr<ChunkBuffers> buffers_;
  std::unique_ptr<WorkPool> pool_;
  std::deque<PendingDigest> pending_;
};

Status inspectInto(const InspectionLimits& limits, const platform::fs::Context& ctx, std::string_view setPath,
                   const InspectionProgress& progress, Manifest& m) {
  if (auto e = ctx.err(); !e) return fail(e.error());
  // Tested before the file system is touched, so a bad request costs no reading.
  if (m.SiteID.empty() || m.HostID.empty() || !dataName(m.SetName))
    return fail(plain("a site-bound D_ data set is required"));
  const std::string path = sessionfs::cleanWindowsPath(setPath);
  auto info = sessionfs::Lstat(path);
  if (!info) return fail(info.error());
  if (!info->isDirectory() || info->isLink()) return fail(plain("backup root must be a real directory"));
  auto root = sessionfs::OpenRoot(path);
  if (!root) return fail(root.error());
  // One entry more than allowed is requested: with a limit of 100000, getting 100001 proves the
  // excess without listing a huge folder to its end.
  auto top = root->ReadDir(".", static_cast<int>(limits.topLevelEntries + 1));
  if (top.failure && !top.failure->hasKind(FailureKind::EndOfData)) return fail(*top.failure);
  if (static_cast<std::int64_t>(top.entries.size()) > limits.topLevelEntries)
    return fail(plain("backup exceeds inspection limits"));
  // Has to be known before the walk, which may come to EP_Data.exe before RegData.ini. The match
  // ignores case and covers the top level alone.
  const bool hasTopRegData = std::any_of(top.entries.begin(), top.entries.end(),
                                         [](const FileInfo& e) { return sessionfs::equalFold(e.name, "RegData.ini"); });
  Inspection inspection(limits, ctx, progress, m);
  return inspection.run(*root, hasTopRegData);
}

}  // namespace

Result<Manifest> InspectContextWithLimits(const InspectionLimits& limits, const platform::fs::Context& ctx, std::string_view setPath,
                                          std::string_view siteID, std::string_view hostID, const VersionRef& installed,
                                          const TimeValue& inspectedAt, const InspectionProgress& progress) {
  Manifest m;
  m.SiteID = std::string(siteID);
  m.HostID = std::string(hostID);
  m.SetName = sessionfs::windowsBase(setPath);
  m.InspectedAt = inspectedAt;
  m.InstalledVersionObserved = installed;
  auto st = inspectInto(limits, ctx, setPath, progress, m);
  // Sorting waits until the inspection object is gone, because its pending digests refer to
  // entries by position. The fixed order also lets two manifests be compared entry by entry.
  std::sort(m.Files.begin(), m.Files.end(), [](const Entry& a, const Entry& b) { return a.Path < b.Path; });
  if (!st) return fail(st.error());
  return m;
}

Result<Manifest> InspectContext(const platform::fs::Context& ctx, std::string_view setPath, std::string_view siteID,
                                std::string_view hostID, const VersionRef& installed, const TimeValue& inspectedAt,
                                const InspectionProgress& progress) {
  return InspectContextWithLimits(InspectionLimits{}, ctx, setPath, siteID, hostID, installed, inspectedAt, progress);
}

Result<Manifest> Inspect(std::string_view setPath, std::string_view siteID, std::string_view hostID,
                         const VersionRef& installed, const TimeValue& inspectedAt) {
  // With no callback there is no counting walk, so the set is walked just once.
  return InspectContext({}, setPath, siteID, hostID, installed, inspectedAt, nullptr);
}

// Compares identity and files, not the inspection time or the versions. Two manifests without
// files are not the same, and entries are matched by position, so both lists must be in the sorted
// order an inspection gives.
bool SameContents(const Manifest& a, const Manifest& b) {
  if (a.SiteID != b.SiteID || a.HostID != b.HostID || a.SetName != b.SetName || a.Files.empty() ||
      a.Files.size() != b.Files.size() || a.Bytes != b.Bytes)
    return false;
  for (std::size_t i = 0; i < a.Files.size(); ++i) {
    const auto &x = a.Files[i], &y = b.Files[i];
    if (x.Path != y.Path || x.Bytes != y.Bytes || x.SHA256 != y.SHA256 || !x.ModifiedAt.sameInstant(y.ModifiedAt))
      return false;
  }
  return true;
}

// Applies the link, file-type and limit rules of the inspection from metadata alone, without
// opening a file. Names are not checked here, so a set can pass the count and still be refused
// later.
Result<std::pair<std::int64_t, std::int64_t>> inspectionBytes(const platform::fs::Context& ctx, sessionfs::Root& set,
                                                              const InspectionLimits& limits) {
  std::int64_t total = 0, files = 0;
  auto st = walkRoot(
      set,
      [&](const std::string& path, const FileInfo&) -> Status {
        if (auto e = ctx.err(); !e) return fail(e.error());
        auto info = set.Lstat(windowsRelative(path));
        if (!info) return fail(pendingIfEntryDisappeared(info.error()));
        if (info->isLink()) return fail(plain("links are not allowed in backup sets"));
        if (info->isDirectory() && !(info->type & (platform::fs::kTypeDevice | platform::fs::kTypePipe | platform::fs::kTypeSocket))) return {};
        if (path == ".") return {};
        if (!set.RegularFile(windowsRelative(path), *info)) return fail(plain("special files are not allowed"));
        // The file is counted as it is tested, and a negative size is refused because it would
        // lower the total and loosen the limit for later files.
        if (++files > limits.files || info->size < 0 || info->size > limits.fileBytes ||
            info->size > limits.totalBytes - total)
          return fail(plain("backup exceeds inspection limits"));
        total += info->size;
        return {};
      },
      [](const std::string&, const Failure& f) { return pendingIfEntryDisappeared(f); });
  if (!st) return fail(st.error());
  return std::pair{total, files};
}

Result<std::int64_t> copyInspection(const platform::fs::Context& ctx, const InspectionSink& sink, platform::fs::OpenFile& source,
                                    std::int64_t maxBytes, const std::function<void(std::int64_t)>& byteProgress) {
  // A single buffer serves all reads, so the view passed to the sink holds only until the sink
  // returns; a sink that keeps the bytes must copy them.
  std::vector<char> buffer(kInspectionChunk);
  return copyInspectionChunks(
      ctx, source, maxBytes, [&] { return buffer.data(); },
      [&](std::string_view chunk) { return sink(chunk); }, byteProgress);
}

}  // namespace tarnwick::dunmere
