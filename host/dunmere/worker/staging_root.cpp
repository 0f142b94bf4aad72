/*
 * Opens the staging directory, creating missing parents, and then works through the directory
 * handle it holds. Renames and removals ask the fault hook first and take names relative to that
 * handle. Code that changes a folder through jobPath bypasses those methods, so it has to call
 * fault itself.
 */
#include "host/dunmere/worker/staging_root.h"

#include <filesystem>

#include "platform/fs/host_files.h"
#include "platform/fs/windows_paths.h"

namespace tarnwick::dunmere {

using platform::fs::Failure;
using platform::fs::FailureKind;
using platform::fs::fail;
using platform::fs::realDirectory;

platform::fs::Result<StagingRoot> StagingRoot::open(std::string_view windowsPath) {
  auto host = platform::fs::toHostPath(windowsPath);
  if (!host) return fail(host.error());
  // Parents first, each created owner-only when it is missing.
  std::filesystem::path at;
  for (const auto& part : *host) {
    at /= part;
    // The root of the path is passed over; only the components below it are looked up and created.
    if (at == at.root_path()) continue;
    auto info = platform::fs::lstatPath(at.string(), part.string());
    if (info) continue;
    if (!info.error().hasKind(FailureKind::NotFound)) return fail(info.error());
    auto made = platform::fs::makeDirectory(at.string(), 0700);
    // Exists is accepted because another process may create the directory between lstat and this
    // call.
    if (!made && !made.error().hasKind(FailureKind::Exists)) return fail(Failure::path("mkdir", at.string(), made.error()));
  }
  auto before = platform::fs::lstatPath(host->string(), std::string(windowsPath));
  if (!before) return fail(before.error());
  if (!realDirectory(*before)) return fail(Failure("staging root must be a real private directory"));
  auto dir = platform::fs::ConfinedDir::openPath(*host, std::string(windowsPath));
  if (!dir) return fail(dir.error());
  auto held = dir->lstat(".");
  if (!held) return fail(held.error());
  // Compares the directory now held with the one examined before opening, so a directory swapped
  // in between is refused.
  if (!platform::fs::sameFile(*held, *before)) return fail(Failure("staging root must be a real private directory"));
  return StagingRoot(std::move(*dir), std::string(windowsPath));
}

std::string StagingRoot::jobPath(std::string_view job) const { return platform::fs::joinWindows(path_, job); }

// Without a hook the answer is success, so ordinary runs go straight on to the operation.
platform::fs::Status StagingRoot::fault(std::string_view op, std::string_view name) const { return fault_ ? fault_(op, name) : platform::fs::Status{}; }

platform::fs::Status StagingRoot::rename(std::string_view from, std::string_view to) const {
  if (auto f = fault("rename", from); !f) return f;
  return dir_.rename(from, to);
}

platform::fs::Status StagingRoot::renameNoReplace(std::string_view from, std::string_view to) const {
  if (auto f = fault("rename", from); !f) return f;
  return dir_.renameNoReplace(from, to);
}

platform::fs::Status StagingRoot::remove(std::string_view name) const {
  if (auto f = fault("remove", name); !f) return f;
  return dir_.remove(name);
}

}  // namespace tarnwick::dunmere
