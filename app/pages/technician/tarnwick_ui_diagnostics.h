#pragma once
// The technician app's small, privacy-safe log of UI failures and inventory timings:
// one JSON object per line in viewer-ui-errors.log, shared by every window and viewer
// process under an exclusive lock, never past 512 KiB. No message text, argument,
// path outside our sources, peer id or user name reaches it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QThreadPool>

#include "base/json/strict_json.h"

namespace tarnwick::app {

class WindowContext;

inline constexpr std::uint64_t kDiagnosticsCapBytes = 524'288;
inline constexpr int kDiagnosticsMaxPending = 4;
inline constexpr std::size_t kDiagnosticsMaxRecent = 32;
inline constexpr std::size_t kDiagnosticsMaxFrames = 24;
inline constexpr std::string_view kDiagnosticsFileName = "viewer-ui-errors.log";

class TarnwickUiDiagnostics {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  explicit TarnwickUiDiagnostics(std::filesystem::path file, Clock now = [] { return std::chrono::system_clock::now(); });
  ~TarnwickUiDiagnostics();

  // A UI failure: origin "framework" or anything else ("async"), the failure's type name,
  // its text (only classified, never written) and its stack, when there is one.
  void error(const std::string& origin, const std::string& typeName, const std::string& text,
             const std::optional<std::string>& stack);
  // A debug line; recorded only when it is an inventory timing line.
  void inventory(const std::optional<std::string>& line);

  static std::string errorCategory(const std::string& text);
  static std::vector<std::string> safeFrames(const std::optional<std::string>& stack);
  // {"event": ..., key: number, ...} of a TW_INVENTORY line, or nothing.
  static std::optional<base::Json> inventoryRecord(const std::string& line);

  const std::filesystem::path& file() const { return _file; }
  int pendingWrites() const { return _pending.load(); }
  void waitForWritesForTesting() { _writer.waitForDone(); }

 private:
  void record(base::Json record);

  std::filesystem::path _file;
  Clock _now;
  QThreadPool _writer;  // one thread: writes run one after another in record order
  std::shared_ptr<std::atomic<int>> _pendingShared = std::make_shared<std::atomic<int>>(0);
  std::atomic<int>& _pending = *_pendingShared;
  std::list<std::pair<std::string, std::chrono::system_clock::time_point>> _recent;
};

// "2026-12-16T01:02:03.456Z" (six fraction digits when the microseconds are not zero).
std::string diagnosticsTime(std::chrono::system_clock::time_point t);

// Puts the toolkit's warnings and uncaught asynchronous errors through `log` (as "framework"
// and "async" errors), then on to where they went before; the action it answers takes the
// log out again.
std::function<void()> installTarnwickUiDiagnosticHandlers(const std::shared_ptr<TarnwickUiDiagnostics>& log);

// Installs the log in the instance of the technician app (once; silently nothing when the
// support folder is unknown): the instance's debug output and the toolkit's warnings pass
// through it, then on to where they went before.
void installTarnwickUiDiagnostics(WindowContext& instance);

}  // namespace tarnwick::app
