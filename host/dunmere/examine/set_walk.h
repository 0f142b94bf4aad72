#pragma once
// Walks a root's tree: the root first, then depth first in byte-wise order of names.
#include <functional>
#include <string>

#include "host/sessionfs/root.h"

namespace tarnwick::dunmere {

using platform::fs::Failure;
using platform::fs::FileInfo;
using platform::fs::Status;

// Returned by a visit to skip a directory's contents.
const Failure& errSkipDir();

// visit(path, info): path is "." for the root, else slash-separated; info is the
// entry's listed information. A listing failure of a directory goes to
// onListingFailure(path, failure), whose result ends the walk.
using WalkVisit = std::function<Status(const std::string& path, const FileInfo& info)>;
using WalkFailure = std::function<Failure(const std::string& path, const Failure& failure)>;

Status walkRoot(sessionfs::Root& root, const WalkVisit& visit, const WalkFailure& onListingFailure);

// The walk failure rule of the set readers: unchanged at the root, else through
// pendingIfEntryDisappeared.
Failure setWalkFailure(const std::string& path, const Failure& failure);

// "a/b" -> "a\b"
std::string windowsRelative(const std::string& viewPath);

}  // namespace tarnwick::dunmere
