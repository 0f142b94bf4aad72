#pragma once
// The description of a staged set (the content of prepared.json).
#include <cstdint>
#include <string>

#include "host/dunmere/completion_evidence.h"
#include "host/dunmere/manifest.h"

namespace tarnwick::dunmere {

struct Prepared {
  std::string SiteID;
  std::string HostID;
  std::uint64_t Epoch = 0;
  std::string ManifestSHA256;
  std::string ArchiveSHA256;
  std::int64_t ArchiveBytes = 0;
  CompletionEvidence Completion;
  ::tarnwick::dunmere::Manifest Manifest;
};

}  // namespace tarnwick::dunmere
