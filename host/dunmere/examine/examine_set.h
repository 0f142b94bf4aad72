#pragma once
// Inspection of a dated set into a manifest: every file hashed once, anything that
// could not be restored safely refused, and any change made while reading noticed.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "host/dunmere/manifest.h"
#include "host/sessionfs/root.h"
#include "platform/fs/context.h"

namespace tarnwick::dunmere {

using platform::fs::Result;

struct InspectionLimits {
  std::int64_t topLevelEntries = 100000;
  std::int64_t files = 100000;
  std::int64_t fileBytes = 17179869184;   // 16 GiB
  std::int64_t totalBytes = 68719476736;  // 64 GiB
};

using InspectionProgress = std::function<void(const InspectionRead&)>;

// With a failure the manifest is incomplete; progress (optional) is called on this task.
Result<Manifest> InspectContext(const platform::fs::Context& ctx, std::string_view setPath, std::string_view siteID,
                                std::string_view hostID, const VersionRef& installed, const TimeValue& inspectedAt,
                                const InspectionProgress& progress);
Result<Manifest> Inspect(std::string_view setPath, std::string_view siteID, std::string_view hostID,
                         const VersionRef& installed, const TimeValue& inspectedAt);
// InspectContext bounded by `limits` instead of the standard ones.
Result<Manifest> InspectContextWithLimits(const InspectionLimits& limits, const platform::fs::Context& ctx,
                                          std::string_view setPath, std::string_view siteID, std::string_view hostID,
                                          const VersionRef& installed, const TimeValue& inspectedAt,
                                          const InspectionProgress& progress);

bool SameContents(const Manifest& a, const Manifest& b);

// Total bytes and file count of the regular files of a set (the pre-count).
Result<std::pair<std::int64_t, std::int64_t>> inspectionBytes(const platform::fs::Context& ctx, sessionfs::Root& set,
                                                              const InspectionLimits& limits = {});

// Copies source into sink in 65,536-byte chunks, reading at most maxBytes; byteProgress
// gets every chunk's length.
using InspectionSink = std::function<platform::fs::Status(std::string_view)>;
Result<std::int64_t> copyInspection(const platform::fs::Context& ctx, const InspectionSink& sink,
                                    platform::fs::OpenFile& source, std::int64_t maxBytes,
                                    const std::function<void(std::int64_t)>& byteProgress);

}  // namespace tarnwick::dunmere
