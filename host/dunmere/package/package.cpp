#include "host/dunmere/package/package.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <future>
#include <filesystem>
#include <optional>

#include "base/zip/deflate_chunk.h"
#include "base/zip/zip_writer.h"
#include "host/dunmere/chunk_digest.h"
#include "host/dunmere/examine/set_walk.h"
#include "host/dunmere/work_pool.h"
#include "host/dunmere/package/manifest_json.h"
#include "host/dunmere/package/output_file.h"
#include "host/dunmere/package/path_containment.h"
#include "host/dunmere/pending.h"
#include "host/dunmere/package/validate_manifest.h"
#include "host/sessionfs/path_ops.h"
#include "platform/fs/windows_paths.h"

namespace tarnwick::dunmere {
namespace {

using platform::fs::Failure;
using platform::fs::FailureKind;
using platform::fs::fail;
using platform::fs::Result;
using platform::fs::Status;

constexpr std::size_t kPackageWriteBuffer = 4096;
// Set files are cut into pieces of this size, each deflated on its own worker with the
// input before it as dictionary; the cuts depend only on the file, so the archive of the
// same set is the same bytes on every machine.
constexpr std::size_t kPieceBytes = 128 * 1024;
constexpr int kDeflateLevel = 5;

using DeflateResult = std::expected<base::zip::DeflatedPiece, std::string>;

// What the archive writer does next, in archive order: begin an entry, append a piece
// of it once deflated, or end it by checking what was read against the manifest.
struct ArchiveStep {
  enum class Kind { Begin, Piece, End } kind = Kind::Begin;
  const Entry* entry = nullptr;
  std::future<DeflateResult> piece;
  std::uint64_t pieceInput = 0;
  std::shared_future<std::string> digest;
  std::int64_t copied = 0;
};

// The pipeline of one archive: this thread reads the set's files (through the console
// user's root) and writes the archive; the pool deflates pieces and digests files
// meanwhile. The steps waiting to be written are bounded, and so are the read buffers.
class ArchivePipeline {
 public:
  ArchivePipeline(base::zip::ZipWriter& zip, const FailureKeepingOutput& output)
      : zip_(zip), output_(output), threads_(passThreads()), buffers_(4 * threads_ + 4, base::zip::kDeflateWindow + kPieceBytes),
        pool_(threads_), waitingLimit_(4 * threads_) {}

  ~ArchivePipeline() {
    // The pool's jobs hold chunks of the stock: finish them before the steps that
    // await them go.
    steps_.clear();
  }

  Status add(sessionfs::Root& root, const Entry& entry) {
    if (auto st = push(ArchiveStep{ArchiveStep::Kind::Begin, &entry, {}, 0, {}, 0}); !st) return st;
    auto file = root.Open(windowsRelative(entry.Path));
    if (!file) return readFailure(pendingIfEntryDisappeared(file.error()));
    ChunkDigest digest(pool_);
    std::int64_t copied = 0;
    std::int64_t remaining = entry.Bytes + 1;
    std::optional<Failure> copyFailure;
    SharedChunk held;  // the last piece read, sent once it is known whether another follows
    std::size_t heldBytes = 0, heldDictionary = 0;
    bool ended = false;
    while (!ended) {
      SharedChunk chunk = buffers_.take();
      std::size_t dictionary = 0;
      if (held) {
        dictionary = std::min(heldBytes, base::zip::kDeflateWindow);
        std::memcpy(chunk->data() + base::zip::kDeflateWindow - dictionary,
                    held->data() + base::zip::kDeflateWindow + heldBytes - dictionary, dictionary);
      }
      char* into = chunk->data() + base::zip::kDeflateWindow;
      std::size_t got = 0;
      // A piece is filled whole unless the file ends, so the cuts depend on the file alone.
      while (got < kPieceBytes && remaining > 0) {
        auto r = file->read(into + got, static_cast<std::size_t>(std::min<std::int64_t>(remaining, kPieceBytes - got)));
        got += r.count;
        remaining -= static_cast<std::int64_t>(r.count);
        if (r.failure) {
          if (!r.failure->hasKind(FailureKind::EndOfData)) copyFailure = *r.failure;
          ended = true;
          break;
        }
        if (r.count == 0) {
          ended = true;
          break;
        }
      }
      if (remaining <= 0) ended = true;
      if (got > 0) {
        digest.update(chunk, std::string_view(into, got));
        copied += static_cast<std::int64_t>(got);
      }
      if (got > 0 || !held) {
        if (held)
          if (auto st = pushPiece(std::move(held), heldDictionary, heldBytes, false); !st) return st;
        held = std::move(chunk);
        heldBytes = got;
        heldDictionary = dictionary;
      }
    }
    if (auto st = pushPiece(std::move(held), heldDictionary, heldBytes, true); !st) return st;
    auto closed = file->close();
    if (copyFailure) return readFailure(pendingIfEntryDisappeared(*copyFailure));
    if (!closed) return readFailure(closed.error());
    return push(ArchiveStep{ArchiveStep::Kind::End, &entry, {}, 0, digest.finish(), copied});
  }

  // Writes every step still waiting, in order.
  Status finish() {
    while (!steps_.empty())
      if (auto st = writeFront(); !st) return st;
    return {};
  }

 private:
  // A chunk holds its piece after kDeflateWindow bytes, the `dictionary` bytes before it
  // being the end of the piece before.
  Status pushPiece(SharedChunk chunk, std::size_t dictionary, std::size_t bytes, bool last) {
    // The job lets go of its chunk as soon as it is deflated: a waiting step holds only
    // the compressed piece, so the read buffers return to the stock while steps wait.
    auto done = std::make_shared<std::promise<DeflateResult>>();
    ArchiveStep step{ArchiveStep::Kind::Piece, nullptr, done->get_future(), bytes, {}, 0};
    pool_.post([chunk = std::move(chunk), dictionary, bytes, last, done]() mutable {
      const char* data = chunk->data() + base::zip::kDeflateWindow;
      auto piece = base::zip::deflatePiece(std::string_view(data - dictionary, dictionary), std::string_view(data, bytes),
                                           last, kDeflateLevel);
      chunk.reset();
      done->set_value(std::move(piece));
    });
    return push(std::move(step));
  }

  Status push(ArchiveStep step) {
    steps_.push_back(std::move(step));
    while (steps_.size() > waitingLimit_)
      if (auto st = writeFront(); !st) return st;
    return {};
  }

  // A failure met while reading comes after everything already read: what is waiting is
  // written first, so that the earlier failure wins, as when the files went one by one.
  Status readFailure(const Failure& failure) {
    if (auto st = finish(); !st) return st;
    return fail(failure);
  }

  Status writeFront() {
    ArchiveStep step = std::move(steps_.front());
    steps_.pop_front();
    switch (step.kind) {
      case ArchiveStep::Kind::Begin:
        return output_.status(zip_.beginEntry("data/" + step.entry->Path, static_cast<std::uint64_t>(step.entry->Bytes)));
      case ArchiveStep::Kind::Piece: {
        auto piece = step.piece.get();
        if (!piece) return fail(Failure(piece.error()));
        return output_.status(zip_.writeDeflated(piece->bytes, piece->crc, step.pieceInput));
      }
      case ArchiveStep::Kind::End:
        if (step.copied != step.entry->Bytes || step.digest.get() != step.entry->SHA256)
          return fail(backupPending("backup changed while packaging"));
        return {};
    }
    return {};
  }

  base::zip::ZipWriter& zip_;
  const FailureKeepingOutput& output_;
  const unsigned threads_;
  ChunkBuffers buffers_;  // outlives the pool, whose jobs hold its chunks
  WorkPool pool_;
  const std::size_t waitingLimit_;
  std::deque<ArchiveStep> steps_;
};

Status writeArchive(sessionfs::Root& root, OutputFile& out, const Manifest& manifest) {
  FailureKeepingOutput output(out);
  base::zip::ZipWriter zip(output.sink(), kDeflateLevel);
  std::string json = manifestJson(manifest);
  if (json.size() > kMaxManifestJsonBytes) return fail(Failure("manifest too large"));
  if (auto ok = output.status(zip.beginEntry("manifest.json", json.size())); !ok) return ok;
  if (auto ok = output.status(zip.write(json)); !ok) return ok;
  {
    ArchivePipeline pipeline(zip, output);
    for (const auto& entry : manifest.Files)
      if (auto ok = pipeline.add(root, entry); !ok) return ok;
    if (auto ok = pipeline.finish(); !ok) return ok;
  }
  if (auto ok = output.status(zip.close()); !ok) return ok;
  return out.sync();
}

}  // namespace

Status Package(std::string_view root, std::string_view destination, const Manifest& manifest) {
  if (auto ok = ValidateManifest(manifest.SiteID, manifest); !ok) return ok;
  auto rootHost = platform::fs::toHostPath(root);
  if (!rootHost) return fail(rootHost.error());
  auto destinationHost = platform::fs::toHostPath(destination);
  if (!destinationHost) return fail(destinationHost.error());
  if (sameOrInside(root, destination)) return fail(Failure("staging must be outside backup set"));

  auto set = sessionfs::OpenRoot(root);
  if (!set) return fail(set.error());
  auto out = OutputFile::createExclusive(*destinationHost, kPackageWriteBuffer);
  if (!out) {
    (void)set->Close();
    return fail(out.error());
  }
  Status result = writeArchive(*set, *out, manifest);
  auto closed = out->close();
  if (result && !closed) result = closed;
  (void)set->Close();
  if (!result) {
    std::error_code ec;
    std::filesystem::remove(*destinationHost, ec);
  }
  return result;
}

}  // namespace tarnwick::dunmere
