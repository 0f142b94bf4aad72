/*
 * Runs the search as a state machine that Step advances page by page. Each scope starts as a "."
 * task in the queue; a page opens at most one queued task as a cursor, then reads one batch from
 * one cursor, and entry() probes what was read and queues matching subfolders. Reasons, candidates
 * and per-folder warnings build up in shared members, and a non-empty terminal state ends further
 * stepping. When cursors and queue are both empty, the state is decided and the candidates are
 * checked again. No locking is done here, so calls on one object must not overlap.
 */
#include "host/dunmere/discovery/discovery_search.h"

#include <algorithm>
#include <cctype>

#include "host/dunmere/discovery/spool_queue.h"
#include "host/sessionfs/path_ops.h"
#include "host/sessionfs/windows_names.h"
#include "platform/fs/windows_paths.h"

namespace tarnwick::dunmere {

using platform::fs::fail;
using platform::fs::FailureKind;
using sessionfs::cleanWindowsPath;
using sessionfs::equalFold;
using sessionfs::lowerAscii;

namespace {

// Accepts a drive letter, colon and separator ("C:\x" or "C:/x"), or two backslashes followed by
// something other than a third. "C:x" is refused because it is relative to the drive's current
// folder.
bool absoluteWindowsPath(std::string_view p) {
  if (p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' && (p[2] == '\\' || p[2] == '/'))
    return true;
  return p.size() > 2 && p[0] == '\\' && p[1] == '\\' && p[2] != '\\';
}

bool validComponent(std::string_view c) {
  if (c.empty() || c == "." || c == "..") return false;
  if (c.find("**") != std::string_view::npos) return false;
  // The explicit length 4 keeps the NUL in the set; a view built from the bare literal would end
  // before it.
  return c.find_first_of(std::string_view("\\/?\0", 4)) == std::string_view::npos;
}

std::vector<std::string> components(const std::string& cleaned) {
  std::vector<std::string> out;
  if (cleaned == ".") return out;
  std::size_t start = 0;
  for (;;) {
    const auto at = cleaned.find('\\', start);
    // At the last component `at` is npos, and substr cuts the huge length down to what is left.
    // "a\b" gives "a" and "b".
    out.push_back(cleaned.substr(start, at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return out;
}

// Spellings of one folder that differ in ASCII case or in cleaned-away path detail must share a
// key, since candidates and warnings are matched to each other through it.
std::string folderKey(std::string_view path) { return lowerAscii(cleanWindowsPath(path)); }

// A link, or a mount point or junction (irregular without the directory flag).
bool linkEntry(const FileInfo& e) {
  return e.isLink() || ((e.type & platform::fs::kTypeIrregular) != 0 && !e.isDirectory());
}

}  // namespace

// Greedy matching that remembers only the latest star. On a mismatch the pattern goes back to just
// after that star, and the star takes one more character of the name. For "a*c" against "abcc",
// the star first takes "b", the first "c" matches, the pattern is used up with one character left,
// so the star takes "bc" and the last "c" matches.
bool DiscoveryComponentMatches(std::string_view patternIn, std::string_view nameIn) {
  const std::string pattern = lowerAscii(patternIn);
  const std::string name = lowerAscii(nameIn);
  std::size_t p = 0, n = 0;
  std::size_t star = std::string::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (star != std::string::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Result<std::unique_ptr<DiscoverySearch>> DiscoverySearch::New(const std::vector<DiscoveryScope>& scopes,
                                                               const std::string& spoolPath, DiscoveryProbe probe,
                                                               const platform::fs::Context* ctx) {
  if (scopes.size() > discoveryScopes) return fail(errDiscoveryResource());
  if (!probe) return fail(FailureKind::Invalid);
  std::unique_ptr<DiscoverySearch> s(new DiscoverySearch());
  s->probe = std::move(probe);
  if (!spoolPath.empty()) {
    auto q = newSpoolDiscoveryQueue(spoolPath, ctx);
    if (!q) return fail(q.error());
    s->queue = std::move(*q);
  } else {
    s->queue = std::make_unique<memoryDiscoveryQueue>();
  }
  for (std::size_t i = 0; i < scopes.size(); ++i) {
    const auto& scope = scopes[i];
    bool ok = absoluteWindowsPath(scope.Path) && scope.Pattern.size() <= discoveryPatternComponents;
    for (const auto& c : scope.Pattern) ok = ok && validComponent(c);
    if (!ok) {
      (void)s->Close();
      // Close runs before the return so that a half-built search releases its queue, with the
      // tasks pushed so far.
      return fail(FailureKind::Invalid);
    }
    scopeState st;
    st.request = scope;
    st.request.Path = cleanWindowsPath(scope.Path);
    s->scopes.push_back(std::move(st));
    // The task holds the scope's index, not its path, so `scopes` must keep its order and size for
    // as long as tasks are queued.
    if (auto pushed = s->queue->Push({static_cast<std::int64_t>(i), ".", 0}); !pushed) {
      (void)s->Close();
      return fail(pushed.error());
    }
  }
  return s;
}

DiscoverySearch::~DiscoverySearch() { (void)Close(); }

// Opens a folder from its parent and keeps that parent for the next sibling. For "a\b\c" the
// parent "a\b" is opened from the anchor, then "c" from the parent; a following "a\b\d" uses the
// held parent again. The root and its direct children come straight from the anchor.
platform::fs::Result<sessionfs::Root> DiscoverySearch::openBelowAnchor(scopeState& scope, const std::string& relative) {
  const auto cut = relative.rfind('\\');
  if (relative == "." || cut == std::string::npos) return scope.anchor->OpenRoot(relative);
  const std::string parentRelative = relative.substr(0, cut);
  if (!scope.parent || scope.parentRelative != parentRelative) {
    if (scope.parent) (void)scope.parent->Close();
    scope.parent.reset();
    auto parent = scope.anchor->OpenRoot(parentRelative);
    if (!parent) return fail(parent.error());
    scope.parent = std::make_unique<sessionfs::Root>(std::move(*parent));
    // Set only once the new parent is open. If that open fails, `parent` is null and the old text
    // left here is not consulted.
    scope.parentRelative = parentRelative;
  }
  return scope.parent->OpenRoot(relative.substr(cut + 1));
}

// Turns a queued task into an open cursor. The task may have been read back from disk, so its
// scope, length, path and pattern position are all checked again before anything is opened.
platform::fs::Result<DiscoverySearch::cursor> DiscoverySearch::open(const discoveryTask& task) {
  if (task.Scope < 0 || task.Scope >= static_cast<std::int64_t>(scopes.size())) return fail(FailureKind::Invalid);
  auto& scope = scopes[static_cast<std::size_t>(task.Scope)];
  const auto length = static_cast<std::int64_t>(scope.request.Pattern.size());
  if (task.Match < 0 || task.Match > length || task.Relative.size() > discoveryRelativeBytes ||
      (task.Relative != "." && !sessionfs::isLocalName(task.Relative)))
    return fail(FailureKind::Invalid);
  const std::string cleaned = task.Relative == "." ? std::string(".") : cleanWindowsPath(task.Relative);
  // Without a pattern (a whole subtree) there is nothing to match.
  if (length > 0) {
    const auto parts = components(cleaned);
    // Match must equal the number of pattern components already used up. With a pattern of two,
    // "a" needs 1, while "a\b" and "a\b\c" both need 2.
    if (task.Match != std::min<std::int64_t>(length, static_cast<std::int64_t>(parts.size())))
      return fail(FailureKind::Invalid);
    for (std::int64_t i = 0; i < task.Match; ++i)
      if (!DiscoveryComponentMatches(scope.request.Pattern[i], parts[i])) return fail(FailureKind::Invalid);
  } else if (task.Match != 0) {
    return fail(FailureKind::Invalid);
  }
  // The scope root is opened at its first task and then held, so later folders of the scope are
  // reached from the same object. Its identity is also what entry() stores in candidates.
  if (!scope.anchor) {
    auto anchor = sessionfs::OpenDiscoveryRoot(scope.request.Path);
    if (!anchor) return fail(anchor.error());
    scope.anchor = std::make_unique<sessionfs::Root>(std::move(*anchor));
  }
  auto root = openBelowAnchor(scope, cleaned);
  if (!root) return fail(root.error());
  cursor c{task, std::make_unique<sessionfs::Root>(std::move(*root)), nullptr,
           task.Relative == "." ? scope.request.Path : platform::fs::joinWindows(scope.request.Path, task.Relative)};
  auto dir = c.root->OpenDirectory();
  if (!dir) {
    (void)c.root->Close();
    return fail(dir.error());
  }
  c.dir = std::make_unique<sessionfs::Directory>(std::move(*dir));
  // Counted only after the directory is open, so tasks that failed to open do not show in
  // DirectoriesChecked.
  ++directories;
  return c;
}

DiscoveryResult DiscoverySearch::Step(const platform::fs::Context& ctx, int pages) {
  if (!closed && terminal.empty()) {
    // Even a zero or negative request does one page, so a caller that keeps stepping makes
    // progress.
    pages = std::clamp(pages, 1, 256);
    for (int i = 0; i < pages; ++i)
      if (page(ctx) == Page::Stop) break;
  }
  return Result();
}

void DiscoverySearch::closeCursor(std::size_t at) {
  (void)cursors[at].dir->Close();
  (void)cursors[at].root->Close();
  cursors.erase(cursors.begin() + static_cast<std::ptrdiff_t>(at));
  // Erasing moves later cursors down, so `next` already points at the follower. With three
  // cursors, closing index 1 leaves the old index 2 there; closing index 2 goes back to 0.
  if (next >= cursors.size()) next = 0;
}

DiscoverySearch::Page DiscoverySearch::page(const platform::fs::Context& ctx) {
  if (auto st = ctx.err(); !st) {
    failure(st.error());
    end("failed");
    return Page::Stop;
  }
  // At the open-directory limit nothing is popped; tasks wait in the queue until a cursor has been
  // read to its end.
  if (cursors.size() < discoveryOpenDirectories && queue->Len() > 0) {
    auto popped = queue->Pop();
    if (!popped) {
      failure(popped.error());
      end("failed");
      return Page::Stop;
    }
    if (popped->present) {
      auto opened = open(popped->task);
      if (opened) {
        cursors.push_back(std::move(*opened));
      } else {
        const auto& t = popped->task;
        const bool insidePattern =
            t.Scope >= 0 && t.Scope < static_cast<std::int64_t>(scopes.size()) &&
            t.Match < static_cast<std::int64_t>(scopes[static_cast<std::size_t>(t.Scope)].request.Pattern.size());
        // A missing scope root, or a folder that vanished while the pattern was still being
        // followed, means only that this place holds no backup. Past the pattern, or for any other
        // kind of failure, the search did not see everything and must say so.
        if (!(opened.error().hasKind(FailureKind::NotFound) && (t.Relative == "." || insidePattern)))
          failure(opened.error());
      }
    }
  }
  if (!cursors.empty()) {
    if (next >= cursors.size()) next = 0;
    const std::size_t at = next;
    auto listing = cursors[at].dir->Read(discoveryPageEntries);
    // Entries are handled before the failure is looked at, because one read can bring both.
    for (const auto& e : listing.entries)
      if (entry(ctx, cursors[at], e) == Page::Stop) return Page::Stop;
    if (listing.failure) {
      if (!listing.failure->hasKind(FailureKind::EndOfData)) failure(*listing.failure);
      closeCursor(at);
    } else {
      // Cursors take turns, so one huge directory does not hold up the others.
      next = (at + 1) % cursors.size();
    }
  }
  if (cursors.empty() && queue->Len() == 0) {
    // Any reason left at this point means part of the tree went unseen, so the search ends
    // "blocked". Otherwise "complete" is set first, and revalidate may still lower it.
    if (!resultReasons().empty()) {
      end("blocked");
    } else {
      end("complete");
      revalidate(ctx);
    }
    return Page::Stop;
  }
  return Page::Continue;
}

// Handles one listed entry: match its name, refuse links, probe it, record the reason and
// candidate, then queue it if it is a folder to descend into. Stop is returned only after a
// terminal state has been set.
DiscoverySearch::Page DiscoverySearch::entry(const platform::fs::Context& ctx, cursor& c, const FileInfo& e) {
  if (auto st = ctx.err(); !st) {
    failure(st.error());
    end("failed");
    return Page::Stop;
  }
  auto& scope = scopes[static_cast<std::size_t>(c.task.Scope)];
  const auto& pattern = scope.request.Pattern;
  const auto length = static_cast<std::int64_t>(pattern.size());
  const std::int64_t m = c.task.Match;
  const std::string& rel = c.task.Relative;
  const std::string& dirPath = c.path;
  const bool patternDone = m == length;
  // With a last component of "*", the folder being read may itself be a candidate. For {"Backups",
  // "*"}, findings among the entries directly inside "Backups" are kept, although one component is
  // still open.
  const bool terminalStar = m == length - 1 && pattern[static_cast<std::size_t>(m)] == "*";
  const bool matches = patternDone || DiscoveryComponentMatches(pattern[static_cast<std::size_t>(m)], e.name);
  if (!matches && !terminalStar) return Page::Continue;

  if (linkEntry(e)) {
    // Named literally by the pattern, the link hides what the pattern asked for.
    if (!patternDone && matches && pattern[static_cast<std::size_t>(m)].find('*') == std::string::npos)
      reasons.insert("unsafe-path");
    return Page::Continue;
  }

  auto probed = probe(ctx, DiscoveryEntry{c.root.get(), dirPath, e});
  ProbeOutcome outcome;
  // A failed probe leaves the outcome at its defaults, and its failure is recorded further down.
  if (probed) outcome = std::move(*probed);
  std::optional<DiscoveryCandidate> kept;
  if (patternDone || terminalStar) kept = std::move(outcome.candidate);

  std::string word = outcome.reason;
  if (!word.empty() && !validDiscoveryReason(word)) word = "filesystem-error";
  if (!word.empty()) {
    // These words, when they end the probing of an entry, are filed under the folder instead of
    // the whole search. resultReasons and Result decide later whether they become a candidate's
    // warnings or a reason.
    if (outcome.stop && (word == "unsupported-backup-format" || word == "resource-limit")) {
      const std::string key = folderKey(dirPath);
      // The limit applies to new folders only; a folder already in the map can still gain words.
      if (!setReasons.contains(key) && setReasons.size() >= discoveryWarningFolders) {
        reasons.insert("resource-limit");
        end("failed");
        return Page::Stop;
      }
      setReasons[key].insert(word);
    } else {
      reasons.insert(word);
    }
  }
  if (!probed) failure(probed.error());

  if (kept) {
    // A probe may speak only for the folder being read and must name a kind; anything else is
    // dropped with a reason.
    if (folderKey(kept->Path) != folderKey(dirPath) || kept->Kind.empty()) {
      reasons.insert("unsafe-path");
      kept.reset();
    }
  }
  if (kept) {
    // The NUL separates path from kind in the key. A later hit with the same folder and kind
    // replaces the earlier one and does not count against the limit.
    const std::string key = folderKey(kept->Path) + std::string(1, '\0') + kept->Kind;
    if (!candidates.contains(key) && candidates.size() >= discoveryCandidates) {
      reasons.insert("resource-limit");
      end("failed");
      return Page::Stop;
    }
    auto folderId = c.root->Lstat(".");
    auto scopeId = folderId ? scope.anchor->Lstat(".") : folderId;
    if (!folderId || !scopeId) {
      failure(!folderId ? folderId.error() : scopeId.error());
      return Page::Continue;
    }
    kept->scopePath = scope.request.Path;
    kept->scopeRelative = rel;
    kept->scopeIdentity = *scopeId;
    // Both identities are kept so that revalidate can tell whether the paths still lead to the
    // same objects.
    kept->parentIdentity = *folderId;
    candidates[key] = std::move(*kept);
  }

  if (!matches || !e.isDirectory() || outcome.stop) return Page::Continue;
  if (rel == "." && scope.request.ExcludeVolumeMetadata &&
      (equalFold(e.name, "System Volume Information") || equalFold(e.name, "$RECYCLE.BIN")))
    return Page::Continue;
  // Match grows by one per level until the pattern is used up, then stays. For a pattern of two it
  // runs 0 at ".", 1 at "a", 2 at "a\b" and 2 at "a\b\c", which is what open() checks.
  discoveryTask child{c.task.Scope, rel == "." ? e.name : rel + "\\" + e.name, patternDone ? m : m + 1};
  if (auto pushed = queue->Push(child); !pushed) {
    failure(pushed.error());
    // A child that cannot be queued would leave its subtree unread, so the search ends here.
    end("failed");
    return Page::Stop;
  }
  return Page::Continue;
}

// Opens each candidate's scope and folder afresh by path and compares them with the stored
// identities. A candidate that fails is dropped and turns "complete" into "blocked"; the rest are
// still checked. Cancellation ends the loop with "failed" and leaves the remaining candidates in
// place.
void DiscoverySearch::revalidate(const platform::fs::Context& ctx) {
  for (auto it = candidates.begin(); it != candidates.end();) {
    if (auto st = ctx.err(); !st) {
      failure(st.error());
      end("failed");
      return;
    }
    const auto& cand = it->second;
    auto check = [&]() -> Status {
      auto scopeRoot = sessionfs::OpenDiscoveryRoot(cand.scopePath);
      if (!scopeRoot) return fail(scopeRoot.error());
      auto self = scopeRoot->Lstat(".");
      if (!self) return fail(self.error());
      if (!scopeRoot->SameFile(*self, cand.scopeIdentity)) return fail(FailureKind::Invalid);
      auto folder = scopeRoot->OpenRoot(cand.scopeRelative);
      if (!folder) return fail(folder.error());
      auto folderSelf = folder->Lstat(".");
      (void)folder->Close();
      (void)scopeRoot->Close();
      if (!folderSelf) return fail(folderSelf.error());
      if (!platform::fs::sameFile(*folderSelf, cand.parentIdentity)) return fail(FailureKind::Invalid);
      return {};
    };
    if (auto st = check(); !st) {
      failure(st.error());
      end("blocked");
      it = candidates.erase(it);
      continue;
    }
    ++it;
  }
}

// Adds the words of a folder to the search's reasons only when that folder has no candidate. An
// "unsupported-backup-format" in a folder with a candidate is thus a warning on it and does not
// block completion.
std::set<std::string> DiscoverySearch::resultReasons() const {
  std::set<std::string> out = reasons;
  std::set<std::string> candidateFolders;
  for (const auto& [key, c] : candidates) candidateFolders.insert(folderKey(c.Path));
  for (const auto& [folder, words] : setReasons)
    if (!candidateFolders.contains(folder)) out.insert(words.begin(), words.end());
  return out;
}

DiscoveryResult DiscoverySearch::Result() const {
  DiscoveryResult r;
  r.State = terminal.empty() ? "searching" : terminal;
  r.DirectoriesChecked = directories;
  const auto words = resultReasons();
  r.Reasons.assign(words.begin(), words.end());
  for (const auto& [key, c] : candidates) {
    DiscoveryCandidate copy = c;
    // Warnings are filled in at each call, not stored with the candidate, because words for its
    // folder can arrive after the candidate was found.
    copy.MetadataWarnings.clear();
    if (auto w = setReasons.find(folderKey(c.Path)); w != setReasons.end())
      copy.MetadataWarnings.assign(w->second.begin(), w->second.end());
    r.Candidates.push_back(std::move(copy));
  }
  std::sort(r.Candidates.begin(), r.Candidates.end(), [](const DiscoveryCandidate& a, const DiscoveryCandidate& b) {
    const auto la = lowerAscii(a.Path), lb = lowerAscii(b.Path);
    return la != lb ? la < lb : a.Kind < b.Kind;
  });
  r.CandidateCount = static_cast<std::int64_t>(r.Candidates.size());
  return r;
}

// Closes from the inside out: each directory before its root, cursors before the held parents and
// anchors, the queue last. One failure does not stop the rest. The flag is set first, so a second
// call, such as the destructor's, does nothing.
Status DiscoverySearch::Close() {
  if (closed) return {};
  closed = true;
  std::vector<Failure> failures;
  auto record = [&](Status st) {
    if (!st) failures.push_back(st.error());
  };
  for (auto& c : cursors) {
    record(c.dir->Close());
    record(c.root->Close());
  }
  cursors.clear();
  for (auto& s : scopes) {
    if (s.parent) record(s.parent->Close());
    if (s.anchor) record(s.anchor->Close());
  }
  // The queue is null when New could not create the spool queue, and the destructor still comes
  // through here.
  if (queue) record(queue->Close());
  if (failures.empty()) return {};
  return fail(joinFailures(failures));
}

}  // namespace tarnwick::dunmere
