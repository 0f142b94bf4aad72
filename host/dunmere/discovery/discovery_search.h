#pragma once
// The backup-folder search: follows each scope's pattern of folder names below its root,
// then the whole subtree, asking the probe about every entry. Each step reads a bounded
// number of directories and entries; directories still to read wait in a work queue.
// Every directory is read as the console user, no link is ever followed, and the
// folders found are checked to be the same objects before the search reports complete.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/dunmere/discovery/discovery_queue.h"
#include "host/dunmere/discovery/discovery_result.h"
#include "host/sessionfs/root.h"

namespace tarnwick::dunmere {

inline constexpr std::size_t discoveryScopes = 64;
inline constexpr std::size_t discoveryPatternComponents = 512;
inline constexpr std::size_t discoveryOpenDirectories = 64;
inline constexpr int discoveryPageEntries = 32;
inline constexpr std::size_t discoveryRelativeBytes = 32768;
inline constexpr std::size_t discoveryCandidates = 1024;
inline constexpr std::size_t discoveryWarningFolders = 1024;

// Whether one name matches one pattern component ('*' is any run; case-insensitive).
bool DiscoveryComponentMatches(std::string_view pattern, std::string_view name);

class DiscoverySearch : public SearchStepper {
 public:
  // A spool queue on `spoolPath` when it is not empty, else a memory queue.
  static platform::fs::Result<std::unique_ptr<DiscoverySearch>> New(const std::vector<DiscoveryScope>& scopes,
                                                      const std::string& spoolPath, DiscoveryProbe probe,
                                                      const platform::fs::Context* ctx = nullptr);
  ~DiscoverySearch() override;

  DiscoveryResult Step(const platform::fs::Context& ctx, int pages) override;
  DiscoveryResult Result() const;
  Status Close() override;

 private:
  struct scopeState {
    DiscoveryScope request;
    std::unique_ptr<sessionfs::Root> anchor;
    // The folder whose children were opened last, held so that its next child (siblings
    // come out of the queue together) is opened from it rather than walked to again.
    std::string parentRelative;
    std::unique_ptr<sessionfs::Root> parent;
  };
  struct cursor {
    discoveryTask task;
    std::unique_ptr<sessionfs::Root> root;
    std::unique_ptr<sessionfs::Directory> dir;
    std::string path;  // the folder's Windows path
  };
  enum class Page { Continue, Stop };

  DiscoverySearch() = default;
  platform::fs::Result<cursor> open(const discoveryTask& task);
  // The folder at `relative` below the scope root, reached one held folder at a time.
  platform::fs::Result<sessionfs::Root> openBelowAnchor(scopeState& scope, const std::string& relative);
  Page page(const platform::fs::Context& ctx);
  Page entry(const platform::fs::Context& ctx, cursor& c, const FileInfo& e);
  void revalidate(const platform::fs::Context& ctx);
  std::set<std::string> resultReasons() const;
  void failure(const Failure& f) { reasons.insert(discoveryReason(f)); }
  void end(std::string state) { terminal = std::move(state); }
  void closeCursor(std::size_t at);

  std::vector<scopeState> scopes;
  std::unique_ptr<discoveryQueue> queue;
  std::vector<cursor> cursors;
  std::size_t next = 0;
  DiscoveryProbe probe;
  std::map<std::string, DiscoveryCandidate> candidates;
  std::set<std::string> reasons;
  std::map<std::string, std::set<std::string>> setReasons;
  std::int64_t directories = 0;
  std::string terminal;
  bool closed = false;
};

}  // namespace tarnwick::dunmere
