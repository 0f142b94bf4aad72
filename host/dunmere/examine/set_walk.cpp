/*
 * Walks a tree by listing a directory, visiting each entry and descending into a subdirectory
 * before taking the next entry. A visit ends the walk with a failure, or keeps it out of one
 * directory with the skip marker.
 */
#include "host/dunmere/examine/set_walk.h"

#include <algorithm>

#include "host/dunmere/pending.h"

namespace tarnwick::dunmere {

using platform::fs::fail;

const Failure& errSkipDir() {
  static const Failure f("skip this directory");
  return f;
}

Failure setWalkFailure(const std::string& path, const Failure& failure) {
  return path == "." ? failure : pendingIfEntryDisappeared(failure);
}

std::string windowsRelative(const std::string& viewPath) {
  std::string out = viewPath;
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

namespace {

Status walkDirectory(sessionfs::RootFS& view, const std::string& path, const WalkVisit& visit,
                     const WalkFailure& onListingFailure) {
  auto listing = view.ReadDir(path);
  if (listing.failure) return fail(onListingFailure(path, *listing.failure));
  for (const auto& entry : listing.entries) {
    const std::string child = path == "." ? entry.name : path + "/" + entry.name;
    auto st = visit(child, entry);
    if (!st) {
      // For an entry that is not a directory the marker changes nothing: the walk moves on to the
      // next sibling.
      if (st.error().is(errSkipDir())) continue;
      return st;
    }
    // Links are visited but not followed, so they cannot lead the walk round in a loop.
    if (entry.isDirectory() && !entry.isLink()) {
      if (auto deeper = walkDirectory(view, child, visit, onListingFailure); !deeper) return deeper;
    }
  }
  return {};
}

}  // namespace

Status walkRoot(sessionfs::Root& root, const WalkVisit& visit, const WalkFailure& onListingFailure) {
  auto self = root.Lstat(".");
  if (!self) return fail(onListingFailure(".", self.error()));
  // A skip at the root succeeds with nothing else visited.
  if (auto st = visit(".", *self); !st) return st.error().is(errSkipDir()) ? Status{} : st;
  sessionfs::RootFS view(root);
  return walkDirectory(view, ".", visit, onListingFailure);
}

}  // namespace tarnwick::dunmere
