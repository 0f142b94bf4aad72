/*
 * Keeps discovery tasks in first-in, first-out order in numbered segment files, so the backlog
 * sits on disk rather than in memory. newSpoolDiscoveryQueue checks the spool folder, takes the
 * lock, clears leftovers and only then makes a randomly named job folder. Push appends to the
 * segment at writeIndex, Pop reads the one at readIndex and removes it once used up, and Close
 * deletes what is left. Both sides share count, pendingBytes and the files map, whose recorded
 * identities are compared before a segment is opened for reading or deleted. No mutex is taken
 * here, so calls on one queue must not overlap.
 */
#include "host/dunmere/discovery/spool_queue.h"

#include <fcntl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>

#include "base/crypto/primitives.h"
#include "platform/fs/host_files.h"
#include "platform/fs/windows_paths.h"

namespace tarnwick::dunmere {

using platform::fs::DirectoryReader;
using platform::fs::fail;
using platform::fs::FailureKind;
using platform::fs::sameFile;

namespace {

constexpr const char* kLockName = "owner.lock";
constexpr std::string_view kJobPrefix = "discovery-job-";
// The lock file is listed too, so 257 leaves room for 256 job folders; one entry more fails the
// reclaim before anything is removed.
constexpr int kSpoolEntries = 257;
constexpr int kJobEntries = 128;
// A floor, not a cap: a larger record part gets a buffer of its own size.
constexpr std::size_t kSpoolReadAhead = 65536;

Failure invalid() { return Failure::ofKind(FailureKind::Invalid); }

// The digest is fetched once: one named by EVP_sha256() is looked up again on every use,
// which cost more than hashing a record.
const EVP_MD* spoolRecordDigest() {
  // Initialised once even when first calls race. A null from the fetch is kept as well, and later
  // calls then fall back to EVP_sha256().
  static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return fetched ? fetched : EVP_sha256();
}

// Gives the raw 32 bytes, not hex text; Pop reads exactly 32 bytes after the JSON, so another
// digest length would break the record layout.
std::string spoolRecordSum(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, spoolRecordDigest(), nullptr);
  return std::string(reinterpret_cast<char*>(out), len);
}

// Pads to eight digits, so 7 gives queue-00000007. The result must keep passing segmentFileName,
// or a later reclaim would refuse the folder.
std::string segmentName(std::int64_t index) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "queue-%08lld", static_cast<long long>(index));
  return buf;
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool jobFolderName(std::string_view name) {
  if (name.size() != kJobPrefix.size() + 32 || !name.starts_with(kJobPrefix)) return false;
  for (char c : name.substr(kJobPrefix.size()))
    if (!isHex(c)) return false;
  return true;
}

// Mirrors segmentName: eight digits is its padding, and 20 is enough for a 64-bit index, whose
// largest value has 19.
bool segmentFileName(std::string_view name) {
  constexpr std::string_view prefix = "queue-";
  if (!name.starts_with(prefix)) return false;
  const auto digits = name.substr(prefix.size());
  if (digits.size() < 8 || digits.size() > 20) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  return true;
}

// A junction or other reparse point can look like a directory yet lead elsewhere, so the tag and
// the attribute must both be clear before a folder is entered or removed.
bool plainDirectory(const FileInfo& info) {
  return info.isDirectory() && !info.isLink() && info.reparseTag == 0 &&
         (info.attributes & platform::fs::kAttrReparsePoint) == 0;
}

// Lists at most `limit` entries; one more is the resource limit.
Result<std::vector<FileInfo>> listBounded(const ConfinedDir& dir, int limit) {
  auto reader = DirectoryReader::open(dir);
  if (!reader) return fail(reader.error());
  std::vector<FileInfo> entries;
  // Asking for one entry beyond the limit shows an overfull folder without reading all of it: with
  // limit 128 and 100 held, 29 more are requested, and reaching 129 ends the loop and fails below.
  while (static_cast<int>(entries.size()) <= limit) {
    auto batch = reader->next(limit + 1 - static_cast<int>(entries.size()));
    // Entries are kept before the failure is looked at, so a last batch that arrives together with
    // EndOfData is not lost.
    for (auto& e : batch.entries) entries.push_back(std::move(e));
    if (batch.failure) {
      if (batch.failure->hasKind(FailureKind::EndOfData)) break;
      return fail(*batch.failure);
    }
    if (batch.entries.empty()) break;
  }
  if (static_cast<int>(entries.size()) > limit) return fail(errDiscoveryResource());
  return entries;
}

// Least significant byte first: 300 becomes 2C 01 00 00. Pop rebuilds the length with the same
// shifts.
void putLittle32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

bool privateSpoolRegular(const FileInfo& info) {
  return info.isRegular() && info.reparseTag == 0 && (info.attributes & platform::fs::kAttrReparsePoint) == 0;
}

Result<OpenFile> lockDiscoverySpool(const ConfinedDir& spool, const std::string& spoolPath) {
  auto existing = spool.lstat(kLockName);
  if (existing) {
    if (!privateSpoolRegular(*existing)) return fail(invalid());
  } else if (!existing.error().hasKind(FailureKind::NotFound)) {
    return fail(existing.error());
  }
  auto lock = spool.openUnshared(kLockName);
  if (!lock) {
    if (lock.error().hasWin32(platform::fs::kWinSharingViolation)) return fail(errDiscoveryResource());
    return fail(lock.error());
  }
  // The earlier lstat judged a name, which may have changed hands since; this judges the file
  // actually held open.
  auto info = lock->stat();
  if (!info || !privateSpoolRegular(*info)) return fail(invalid());
  // Exactly one link: a hard link to some other file must not become the lock.
  if (info->links != 1) return fail(invalid());
  // The path is resolved afresh and compared with the open handle. If the spool folder had been
  // renamed or replaced, the lock would guard a folder that spoolPath no longer reaches.
  auto host = platform::fs::toHostPath(spoolPath);
  if (!host) return fail(invalid());
  auto byPath = platform::fs::lstatPath(host->string(), spoolPath);
  auto byHandle = spool.lstat(".");
  if (!byPath || !byHandle || !sameFile(*byPath, *byHandle)) return fail(invalid());
  return std::move(*lock);
}

// Works in two passes: every entry is checked before the first removal, so one foreign name leaves
// all the segments in place.
Status reclaimDiscoverySegments(const platform::fs::Context& ctx, const ConfinedDir& job) {
  auto entries = listBounded(job, kJobEntries);
  if (!entries) return fail(entries.error());
  std::vector<FileInfo> kept;
  for (const auto& e : *entries) {
    if (!segmentFileName(e.name)) return fail(invalid());
    auto info = job.lstat(e.name);
    if (!info) return fail(info.error());
    if (!privateSpoolRegular(*info)) return fail(invalid());
    kept.push_back(*info);
  }
  for (const auto& k : kept) {
    if (auto st = ctx.err(); !st) return st;
    // Looked up again just before removal, since the name may have come to stand for another file
    // after the first pass.
    auto again = job.lstat(k.name);
    if (!again) return fail(again.error());
    if (!sameFile(*again, k)) return fail(invalid());
    if (auto st = job.remove(k.name); !st) return st;
  }
  return {};
}

// Must run with the owner lock held, as nothing here tells a leftover job folder from one in use.
// Folders are handled one by one, so those before a bad entry are already gone when it fails.
Status reclaimDiscoverySpools(const platform::fs::Context& ctx, const ConfinedDir& spool) {
  auto entries = listBounded(spool, kSpoolEntries);
  if (!entries) return fail(entries.error());
  for (const auto& e : *entries) {
    if (auto st = ctx.err(); !st) return st;
    if (e.name == kLockName) continue;
    if (!jobFolderName(e.name) || !plainDirectory(e)) return fail(invalid());
    auto job = spool.openDir(e.name);
    if (!job) return fail(job.error());
    auto self = job->lstat(".");
    if (!self || !sameFile(*self, e)) return fail(invalid());
    auto reclaimed = reclaimDiscoverySegments(ctx, *job);
    // Closed before either result is looked at, so the handle is released on failure too; left
    // open, it could keep Windows from removing the folder.
    auto closed = job->close();
    if (!reclaimed) return reclaimed;
    if (!closed) return closed;
    auto again = spool.lstat(e.name);
    if (!again) return fail(again.error());
    if (!sameFile(*again, e) || !plainDirectory(*again)) return fail(invalid());
    if (auto st = spool.remove(e.name); !st) return st;
  }
  return {};
}

Result<std::unique_ptr<spoolDiscoveryQueue>> newSpoolDiscoveryQueue(const std::string& spoolPath,
                                                                    const platform::fs::Context* ctx) {
  auto host = platform::fs::toHostPath(spoolPath);
  if (!host) return fail(invalid());
  auto seen = platform::fs::lstatPath(host->string(), spoolPath);
  if (!seen) return fail(seen.error());
  if (!plainDirectory(*seen)) return fail(invalid());
  auto parent = ConfinedDir::openPath(*host, spoolPath);
  if (!parent) return fail(parent.error());
  auto self = parent->lstat(".");
  if (!self || !sameFile(*self, *seen)) return fail(invalid());

  auto owner = lockDiscoverySpool(*parent, spoolPath);
  if (!owner) return fail(owner.error());
  // From here on the lock and the handle close with the queue on every way out.
  std::unique_ptr<spoolDiscoveryQueue> q(new spoolDiscoveryQueue());
  q->parent = std::move(*parent);
  q->owner = std::move(*owner);
  q->closed = true;  // nothing of a job folder to remove until it exists
  const platform::fs::Context never;
  if (auto st = reclaimDiscoverySpools(ctx ? *ctx : never, q->parent); !st) return fail(st.error());

  static constexpr char kDigits[] = "0123456789abcdef";
  std::string name(kJobPrefix);
  // Each byte gives two digits, high half first: 0xA7 becomes "a7". Sixteen bytes thus give the 32
  // digits that jobFolderName requires.
  for (unsigned char b : base::crypto::randomBytes(16)) {
    name.push_back(kDigits[b >> 4]);
    name.push_back(kDigits[b & 15]);
  }
  if (auto st = q->parent.makeDir(name, 0700); !st) return fail(st.error());
  auto made = q->parent.lstat(name);
  if (!made) return fail(made.error());
  if (!plainDirectory(*made)) return fail(invalid());
  auto root = q->parent.openDir(name);
  if (!root) return fail(root.error());
  auto rootSelf = root->lstat(".");
  if (!rootSelf || !sameFile(*rootSelf, *made)) return fail(invalid());
  q->root = std::move(*root);
  // Kept so that Close removes this very folder and not another that has since taken its name.
  q->identity = *made;
  q->base = name;
  q->dir = platform::fs::joinWindows(spoolPath, name);
  // Set last, because Close needs root, identity and base; on an earlier return the destructor
  // sees closed still true and skips it.
  q->closed = false;
  return q;
}

spoolDiscoveryQueue::~spoolDiscoveryQueue() {
  if (!closed) {
    (void)Close();
  }
}

std::string spoolDiscoveryQueue::name(std::int64_t index) const {
  return platform::fs::joinWindows(dir, segmentName(index));
}

// Moves writeIndex on only after the close succeeds. Push calls it when a segment is full, Pop
// when it retires the segment still being written.
Status spoolDiscoveryQueue::closeWriter() {
  if (auto st = writer.close(); !st) return st;
  writer = OpenFile();
  writeIndex += 1;
  writeBytes = 0;
  return {};
}

Status spoolDiscoveryQueue::Push(const discoveryTask& task) {
  if (closed) return fail(FailureKind::Closed);
  const std::string json = encodeDiscoveryTask(task);
  const auto n = static_cast<std::int64_t>(json.size());
  // A record is a 4-byte length, the JSON and a 32-byte digest, hence the 36: a 100-byte task
  // takes 136 bytes. Both limits are tested before anything is written, so a refused task leaves
  // the queue as it was.
  if (n > discoveryRecordBytes || pendingBytes + n + 36 > discoveryQueueBytes) return fail(errDiscoveryResource());
  // Tested before the write, so a segment may pass discoverySegmentBytes by less than one record.
  if (writer.isOpen() && writeBytes >= discoverySegmentBytes) {
    if (auto st = closeWriter(); !st) return st;
  }
  if (writeNamed != writeIndex) {
    writeName = segmentName(writeIndex);
    writeNamed = writeIndex;
  }
  const std::string& seg = writeName;
  if (!writer.isOpen()) {
    auto made = root.create(seg, 0600);
    if (!made) return fail(made.error());
    auto info = made->stat();
    if (!info) {
      (void)made->close();
      return fail(info.error());
    }
    writer = std::move(*made);
    files[seg] = *info;
  }
  std::string record;
  record.reserve(static_cast<std::size_t>(n) + 36);
  putLittle32(record, static_cast<std::uint32_t>(n));
  record += json;
  record += spoolRecordSum(json);
  auto put = writer.write(record);
  if (!put) return fail(put.error());
  if (*put != record.size()) return fail(Failure("short write"));
  // The segment is ours alone and only grows by what we write: its size is counted here
  // rather than asked for after every record.
  files[seg].size += n + 36;
  writeBytes += n + 36;
  pendingBytes += n + 36;
  count += 1;
  return {};
}

// The counters move only after the digest matches and the task decodes, so a record that fails
// stays at the front. An empty queue gives a default PoppedTask, not a failure.
Result<PoppedTask> spoolDiscoveryQueue::Pop() {
  if (closed) return fail(FailureKind::Closed);
  if (count == 0) return PoppedTask{};
  if (readNamed != readIndex) {
    readName = segmentName(readIndex);
    readNamed = readIndex;
  }
  const std::string seg = readName;
  if (!reader.isOpen()) {
    auto byName = root.lstat(seg);
    if (!byName) return fail(byName.error());
    auto known = files.find(seg);
    if (known == files.end() || !privateSpoolRegular(*byName) || !sameFile(*byName, known->second))
      return fail(invalid());
    auto opened = root.open(seg, O_RDONLY);
    if (!opened) return fail(opened.error());
    auto info = opened->stat();
    if (!info || !sameFile(*info, *byName)) return fail(invalid());
    reader = std::move(*opened);
    ahead.clear();
    aheadAt = 0;
  }
  // Serves a part from the buffer if it lies wholly inside, else refills from `offset`. With
  // 65,536 bytes held from 0, a request for 100 bytes at 65,500 would end at 65,600, so the buffer
  // restarts at 65,500. Records appended since the last refill are found the same way.
  auto readExact = [&](std::size_t size, std::int64_t offset) -> Result<std::string> {
    const auto inAhead = [&] {
      return offset >= aheadAt && offset - aheadAt + static_cast<std::int64_t>(size) <= static_cast<std::int64_t>(ahead.size());
    };
    if (!inAhead()) {
      ahead.assign(std::max<std::size_t>(size, kSpoolReadAhead), '\0');
      auto got = reader.readAt(ahead.data(), ahead.size(), offset);
      ahead.resize(got.count);
      aheadAt = offset;
      if (got.count < size) {
        if (got.failure && !got.failure->hasKind(FailureKind::EndOfData)) return fail(*got.failure);
        // No bytes at the start of a record is a plain end of data; a record that breaks off later
        // is an unexpected end.
        return fail(got.count == 0 && offset == readBytes ? FailureKind::EndOfData : FailureKind::UnexpectedEnd);
      }
    }
    return ahead.substr(static_cast<std::size_t>(offset - aheadAt), size);
  };
  auto head = readExact(4, readBytes);
  if (!head) return fail(head.error());
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(static_cast<unsigned char>((*head)[i])) << (8 * i);
  // Checked before the length sizes a buffer, so a damaged header cannot ask for more than Push
  // would ever have written.
  if (n == 0 || n > discoveryRecordBytes) return fail(invalid());
  auto json = readExact(n, readBytes + 4);
  if (!json) return fail(json.error().hasKind(FailureKind::EndOfData) ? Failure::ofKind(FailureKind::UnexpectedEnd)
                                                                      : json.error());
  auto sum = readExact(32, readBytes + 4 + n);
  if (!sum) return fail(sum.error().hasKind(FailureKind::EndOfData) ? Failure::ofKind(FailureKind::UnexpectedEnd)
                                                                    : sum.error());
  if (spoolRecordSum(*json) != *sum) return fail(invalid());
  auto task = decodeDiscoveryTask(*json);
  if (!task) return fail(task.error());

  readBytes += n + 36;
  pendingBytes -= n + 36;
  count -= 1;
  PoppedTask out{std::move(*task), true};

  // Two 136-byte records make a size of 272: after the first pop readBytes is 136 and the segment
  // stays, after the second both are 272 and it is retired.
  if (files[seg].size != readBytes || (readIndex >= writeIndex && count != 0)) return out;

  // The segment is used up: retire it.
  if (auto st = reader.close(); !st) return fail(st.error());
  reader = OpenFile();
  ahead.clear();
  aheadAt = 0;
  // The drained segment may still be open for writing. Closing it also moves writeIndex on, so the
  // next Push does not reuse the number of a removed file.
  if (readIndex == writeIndex && writer.isOpen()) {
    if (auto st = closeWriter(); !st) return fail(st.error());
  }
  auto again = root.lstat(seg);
  if (!again) return fail(again.error());
  if (!sameFile(*again, files[seg])) return fail(invalid());
  if (auto st = root.remove(seg); !st) return fail(st.error());
  files.erase(seg);
  readIndex += 1;
  readBytes = 0;
  return out;
}

// Marked closed first, so a second call does nothing. Failures are collected while the work goes
// on, so one stuck file does not keep the others, or the lock, from being released.
Status spoolDiscoveryQueue::Close() {
  if (closed) return {};
  closed = true;
  std::vector<Failure> failures;
  auto record = [&](const Status& st) {
    if (!st) failures.push_back(st.error());
  };
  if (reader.isOpen()) record(reader.close());
  if (writer.isOpen()) record(writer.close());
  for (const auto& [seg, known] : files) {
    auto info = root.lstat(seg);
    if (!info && info.error().hasKind(FailureKind::NotFound)) continue;
    if (!info || !privateSpoolRegular(*info) || !sameFile(*info, known)) {
      failures.push_back(invalid());
      continue;
    }
    record(root.remove(seg));
  }
  files.clear();
  record(root.close());
  auto job = parent.lstat(base);
  if (job && plainDirectory(*job) && sameFile(*job, identity))
    record(parent.remove(base));
  else
    failures.push_back(invalid());
  record(parent.close());
  // Released last, so no other queue can start its reclaim while this one is still removing its
  // own files.
  record(owner.close());
  if (failures.empty()) return {};
  return fail(joinFailures(failures));
}

}  // namespace tarnwick::dunmere
