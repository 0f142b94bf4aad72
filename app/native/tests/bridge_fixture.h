#pragma once
// A UI instance's view of the stand-in core: the event loop, the library opened by name,
// the stand-in's control surface, and a temporary folder for its saved state.
#include <QCoreApplication>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>

#include "app/native/core_library.h"
#include "app/native/corvexa_impl.h"

namespace tarnwick::app::testing {

// The stand-in's control surface, looked up in the loaded library.
struct StandinControl {
  bool (*script)(const char*, const char*, int) = nullptr;
  char* (*takeCalls)() = nullptr;
  void (*freeText)(char*) = nullptr;
  void (*flush)() = nullptr;
  void (*emitEvent)(const char*, const char*) = nullptr;
  void (*sessionEvent)(const char*, const char*) = nullptr;
  void (*pushFrame)(const char*, int32_t) = nullptr;
  void (*pushCursor)(const char*, const char*) = nullptr;
  void (*closeSession)(const char*) = nullptr;
  void (*pushEmptyFrame)(const char*, int32_t) = nullptr;
  void (*frameCounts)(const char*, int32_t, int64_t*, int64_t*) = nullptr;
  bool (*setPeerDescription)(const char*) = nullptr;
  void (*moveCursor)(const char*, int32_t, int32_t) = nullptr;
  void (*selectCursor)(const char*, const char*) = nullptr;
  void (*setFrameRate)(int32_t) = nullptr;
  void (*setDisplaySize)(int32_t, int32_t) = nullptr;
  void (*setAppName)(const char*) = nullptr;
  void (*setBuildinOption)(const char*, const char*) = nullptr;
  bool (*setState)(const char*, const char*) = nullptr;
  int64_t (*liveSyncReturns)() = nullptr;
  int64_t (*liveArgumentRecords)() = nullptr;
  void (*reset)(bool) = nullptr;
  void (*setAuditServer)(const char*) = nullptr;
  bool (*setPrinterNames)(const char*) = nullptr;
  bool (*qualityStatus)(const char*, const char*) = nullptr;
  void (*setFilePace)(int32_t, int64_t) = nullptr;
  int32_t (*stepFileJobs)(int32_t) = nullptr;
  void (*fileClipboard)(const char*, const char*, int32_t) = nullptr;
  char* (*controlMarks)(const char*) = nullptr;

  // The calls the core received since the last take.
  nlohmann::json calls() const;
  // Scripts the next answer of a call (see the stand-in's control header).
  void answer(const std::string& call, const nlohmann::json& plan, int times = 1) const;
};

class BridgeEnvironmentForTesting {
 public:
  BridgeEnvironmentForTesting();
  ~BridgeEnvironmentForTesting();

  const std::shared_ptr<CoreLibrary>& library() const { return _library; }
  const StandinControl& control() const { return _control; }
  QString folder() const { return _dir.path(); }

  // Lets the core post what it queued, then runs the loop until `done` or a bound of turns.
  bool pumpUntil(const std::function<bool()>& done, int turns = 2000) const;
  void pump() const;

 private:
  QTemporaryDir _dir;
  std::shared_ptr<CoreLibrary> _library;
  StandinControl _control;
};

// Waits for an async call's answer on the current loop.
template <typename T>
T await(QCoro::Task<T>&& task) {
  return QCoro::waitFor(std::move(task));
}

void ensureApplication();

inline constexpr const char* kSessionId = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";

}  // namespace tarnwick::app::testing
