#include "app/models/file_model.h"

#include <charconv>

#include "app/common.h"
#include "app/common/shell_context.h"
#include "app/models/ffi.h"
#include "app/ui_instance.h"

namespace tarnwick::app::models {

namespace {

// A text member of an event; none when missing or not a text.
std::optional<std::string> textOf(const base::Json& event, const char* key) {
  auto it = event.find(key);
  if (it == event.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A member that is a number or its decimal text.
std::optional<int64_t> numberOf(const base::Json& event, const char* key) {
  auto it = event.find(key);
  if (it == event.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (!it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

FileModel::FileModel(std::weak_ptr<FFI> parent) : parent_(std::move(parent)) {
  auto owner = parent_.lock();
  FileFetcher::Hooks hooks;
  hooks.timers = owner ? &owner->window().timers() : nullptr;
  std::weak_ptr<FFI> weak = parent_;
  hooks.getSessionID = [weak] {
    auto ffi = weak.lock();
    return ffi ? ffi->sessionId() : std::string();
  };
  hooks.core = [weak]() -> CorvexaImpl* {
    auto ffi = weak.lock();
    return ffi ? ffi->core() : nullptr;
  };
  hooks.log = [weak](const std::string& line) {
    if (auto ffi = weak.lock()) ffi->log(line);
  };
  fileFetcher_ = std::make_unique<FileFetcher>(std::move(hooks));

  JobController::Hooks jobs;
  jobs.timers = owner ? &owner->window().timers() : nullptr;
  jobs.getSessionID = [weak] {
    auto ffi = weak.lock();
    return ffi ? ffi->sessionId() : std::string();
  };
  jobs.core = [weak]() -> CorvexaImpl* {
    auto ffi = weak.lock();
    return ffi ? ffi->core() : nullptr;
  };
  jobs.getDialogManager = [weak]() -> OverlayDialogManager* {
    auto ffi = weak.lock();
    return ffi && ffi->window().shell() ? &ffi->dialogManager() : nullptr;
  };
  jobs.translate = [weak](const std::string& text) {
    auto ffi = weak.lock();
    return ffi && ffi->window().shell() ? translate(*ffi->window().shell(), text) : text;
  };
  jobs.log = [weak](const std::string& line) {
    if (auto ffi = weak.lock()) ffi->log(line);
  };
  // Job numbers are the window's: one counter for every session of it.
  if (auto* shell = owner ? owner->window().shell() : nullptr) {
    auto ids = shell->registry.find<JobID>("");
    if (!ids) {
      ids = std::make_shared<JobID>();
      shell->registry.put<JobID>("", ids, true);
    }
    jobIDs_ = ids;
    jobs.jobID = ids.get();
  }
  jobController_ = std::make_unique<JobController>(std::move(jobs));
}

std::string FileModel::sessionId() const {
  auto ffi = parent_.lock();
  return ffi ? ffi->sessionId() : std::string();
}

void FileModel::receiveFileDir(const base::Json& event) {
  fileFetcher_->tryCompleteTask(textOf(event, "value"), textOf(event, "is_local"));
}

void FileModel::receiveEmptyDirs(const base::Json& event) {
  fileFetcher_->tryCompleteEmptyDirsTask(textOf(event, "value"), textOf(event, "is_local"));
}

void FileModel::handleJobError(const base::Json& event) {
  if (auto id = numberOf(event, "id")) {
    const std::string err = textOf(event, "err").value_or("Unknown error");
    if (*id == 0) fileFetcher_->tryCompleteRemoteTaskWithError(err);
    else fileFetcher_->tryCompleteRecursiveTaskWithError(*id, err);
  }
  jobController_->jobError(event);
}
void FileModel::postOverrideFileConfirm(const base::Json&) {}
void FileModel::refreshAll() {}
void FileModel::onReady() {
  // Reads of an earlier connection are failed.
  fileFetcher_->beginRemoteSession();
}

}  // namespace tarnwick::app::models
