#pragma once
// The discovery probe for EntraPass backup sets, and the bounded listing of a backup folder.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/sessionfs/root.h"
#include "platform/fs/context.h"

namespace tarnwick::dunmere {

using platform::fs::Failure;
using platform::fs::FileInfo;
using platform::fs::Result;

struct DiscoveryCandidate {
  std::string Path;
  std::string Kind;
  std::vector<std::string> MetadataWarnings = {};
  // Where the search found it, for the check that it is still the same folder.
  std::string scopePath = {};
  std::string scopeRelative = {};
  FileInfo scopeIdentity = {};
  FileInfo parentIdentity = {};
};

// What a probe is given: the root of the directory being listed, its full path, the entry.
struct DiscoveryEntry {
  sessionfs::Root* Root = nullptr;
  std::string Directory;
  FileInfo Entry;
};

struct ProbeOutcome {
  std::optional<DiscoveryCandidate> candidate;
  std::string reason;
  bool stop = false;
};

using DiscoveryProbe = std::function<Result<ProbeOutcome>(const platform::fs::Context&, const DiscoveryEntry&)>;

inline constexpr std::size_t kBackupLocationEntryLimit = 20000;

// A dated set with version evidence makes its folder a candidate; the set is not entered.
Result<ProbeOutcome> ProbeBackupDirectory(const platform::fs::Context& ctx, const DiscoveryEntry& entry);

// The top-level entries of a backup folder in listing order (none for a missing
// folder, a file or a link); more than 20,000 fail.
Result<std::vector<FileInfo>> discoveryEntries(const platform::fs::Context& ctx, std::string_view folder);

}  // namespace tarnwick::dunmere
