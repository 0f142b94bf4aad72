/*
 * Decides whether a dated set folder is complete enough to admit, and makes a set's files get read
 * in full on request. Admission runs from cheap tests to costly ones: the name, local presence,
 * the folder itself, a walk over its entries, then the version metadata; the first that fails ends
 * it. It hashes nothing, whereas hydration goes through the full inspection. Missing or vanished
 * content is reported through the pending helpers, other refusals as plain failures.
 */
#include "host/dunmere/examine/admission.h"

#include "host/dunmere/examine/examine_set.h"
#include "host/dunmere/pending.h"
#include "host/dunmere/examine/scan_limits.h"
#include "host/dunmere/examine/set_names.h"
#include "host/dunmere/examine/set_walk.h"
#include "host/dunmere/examine/version_evidence.h"
#include "host/sessionfs/ensure_local.h"
#include "host/sessionfs/path_ops.h"
#include "host/sessionfs/windows_names.h"

namespace tarnwick::dunmere {

using platform::fs::fail;
using platform::fs::Status;

Result<CompletionEvidence> UploadSetAdmission(const platform::fs::Context& ctx, std::string_view setPath) {
  return inspectAdmission(ctx, setPath, TimeValue::fromSystem(ctx.clock().now()), std::chrono::nanoseconds{0});
}

Result<CompletionEvidence> inspectAdmission(const platform::fs::Context& ctx, std::string_view setPath, const TimeValue& now,
                                            std::chrono::nanoseconds) {
  const std::string name = sessionfs::windowsBase(setPath);
  if (!dataName(name)) return fail(Failure("invalid quiet-set policy"));
  if (auto st = sessionfs::EnsureLocal(ctx, setPath); !st) return fail(st.error());
  auto info = sessionfs::Lstat(setPath);
  if (!info) return fail(info.error());
  if (!info->isDirectory() || info->isLink()) return fail(Failure("backup root must be a real directory"));
  auto root = sessionfs::OpenRoot(setPath);
  if (!root) return fail(root.error());
  std::int64_t visited = 0;
  bool dataFile = false;
  auto st = walkRoot(
      *root,
      [&](const std::string& path, const FileInfo&) -> Status {
        if (auto e = ctx.err(); !e) return fail(e.error());
        // The root is itself visited as "." and counted, so a limit of 10 leaves room for nine
        // entries below it.
        if (++visited > scanLimits().entries) return fail(Failure("backup exceeds inspection limits"));
        if (path == ".") return {};
        const std::string rel = windowsRelative(path);
        auto entry = root->Lstat(rel);
        if (!entry) return fail(pendingIfEntryDisappeared(entry.error()));
        if (entry->isLink() || (!entry->isDirectory() && !root->RegularFile(rel, *entry)))
          return fail(Failure("unsupported backup entry"));
        // One non-empty file besides the top-level RegData.ini is enough. The whole relative path
        // is compared, so a non-empty sub/RegData.ini counts as data, while a zero-length file
        // does not.
        if (!entry->isDirectory() && entry->size > 0 && !sessionfs::equalFold(path, "RegData.ini")) dataFile = true;
        return {};
      },
      setWalkFailure);
  if (!st) return fail(st.error());
  if (!dataFile) return fail(backupPending("backup contents are incomplete"));
  auto version = readSetBackupVersion(ctx, *root, now, true, nullptr);
  if (!version) return fail(pendingIfEntryDisappeared(version.error()));
  // Reading can succeed and still find no version, which is pending and not an error of the read.
  if (!version->version) return fail(backupPending("backup version metadata is not complete"));
  return CompletionEvidence{name, now.utc(), kCompletionSource};
}

Status HydrateSet(std::string_view setPath) {
  const std::string path = sessionfs::cleanWindowsPath(setPath);
  if (!dataName(sessionfs::windowsBase(path)) || !sessionfs::CloudHydrationAllowed(path))
    return fail(Failure("cloud hydration scope rejected"));
  // The manifest is dropped, since only the reading matters. The fixed ids are there because an
  // inspection refuses empty ones, and whatever it refuses makes hydration fail too.
  auto m = Inspect(path, "hydration", "hydration", std::nullopt,
                   TimeValue::fromSystem(std::chrono::system_clock::now()));
  if (!m) return fail(m.error());
  return {};
}

}  // namespace tarnwick::dunmere
