#pragma once
// The discovery work queue on disk: tasks appended as checksummed records to segment
// files in a private job folder under a spool folder. One live queue per spool folder,
// enforced by an unshared lock file; whatever earlier queues left is checked and
// removed before a new one starts. A spool is never resumed.
#include <map>
#include <memory>
#include <string>

#include "host/dunmere/discovery/discovery_queue.h"
#include "platform/fs/confined_dir.h"
#include "platform/fs/context.h"
#include "platform/fs/file_info.h"
#include "platform/fs/open_file.h"

namespace tarnwick::dunmere {

using platform::fs::ConfinedDir;
using platform::fs::FileInfo;
using platform::fs::OpenFile;

// True only for information of an existing regular file (no directory, link, pipe,
// socket, device or reparse point).
bool privateSpoolRegular(const FileInfo& info);

// The open lock file "owner.lock" of a spool folder; a second live holder gets
// errDiscoveryResource.
Result<OpenFile> lockDiscoverySpool(const ConfinedDir& spool, const std::string& spoolPath);
// Removes the job folders that earlier queues left; anything unexpected is invalid and
// stops the reclaim with nothing more removed.
Status reclaimDiscoverySpools(const platform::fs::Context& ctx, const ConfinedDir& spool);
Status reclaimDiscoverySegments(const platform::fs::Context& ctx, const ConfinedDir& job);

class spoolDiscoveryQueue : public discoveryQueue {
 public:
  ~spoolDiscoveryQueue() override;
  Status Push(const discoveryTask& task) override;
  Result<PoppedTask> Pop() override;
  std::int64_t Len() const override { return count; }
  Status Close() override;

  // The job folder's path joined with "queue-%08d" of the index.
  std::string name(std::int64_t index) const;
  const std::string& jobFolder() const { return dir; }
  std::int64_t pending() const { return pendingBytes; }

 private:
  friend Result<std::unique_ptr<spoolDiscoveryQueue>> newSpoolDiscoveryQueue(const std::string&,
                                                                             const platform::fs::Context*);
  spoolDiscoveryQueue() = default;
  Status closeWriter();

  std::string dir;
  FileInfo identity;
  ConfinedDir parent;
  ConfinedDir root;
  OpenFile owner;
  std::string base;
  std::map<std::string, FileInfo> files;
  OpenFile writer;
  OpenFile reader;
  std::int64_t writeIndex = 0;
  std::int64_t readIndex = 0;
  std::int64_t writeBytes = 0;
  std::int64_t readBytes = 0;
  // Bytes of the read segment read ahead, starting at `aheadAt`; records are served from
  // them so that a pop is not three reads.
  std::string ahead;
  std::int64_t aheadAt = 0;
  // The names of the segments being written and read, made once per segment.
  std::string writeName, readName;
  std::int64_t writeNamed = -1, readNamed = -1;
  std::int64_t pendingBytes = 0;
  std::int64_t count = 0;
  bool closed = false;
};

// A new empty queue on the spool folder (a Windows path). `ctx`, when given, can
// cancel the reclaim of old job folders.
Result<std::unique_ptr<spoolDiscoveryQueue>> newSpoolDiscoveryQueue(const std::string& spoolPath,
                                                                    const platform::fs::Context* ctx = nullptr);

}  // namespace tarnwick::dunmere
