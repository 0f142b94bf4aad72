#pragma once
// A release found by the update check, taken to its installation: the core verifies it and
// gives its download address, downloads it while a dialog shows the progress, and installs
// it once the user agrees (or lets the prompt's countdown run out). Every step is a dialog
// of the window's global aggregate, and each closes the one before it.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoro/QCoroTask>
#include <QWidget>

#include "app/shell/future.h"
#include "app/shell/shell_core.h"
#include "app/shell/ui_timers.h"
#include "base/json/strict_json.h"
#include "app/native/lifetime.h"

namespace tarnwick::app {

class ShellContext;
class WindowContext;
class UpdateCore;

inline constexpr const char* kVerifyingUpdateTag = "verifying-update";
inline constexpr const char* kDownloadErrorTag = "custom-nocancel-nook-hasclose-Error-Error";

// Verifies the release and opens the download dialog, or shows why it cannot; returns once
// the verification has ended.
QCoro::Task<void> handleUpdate(ShellContext& ctx, UpdateCore& core, std::string releaseUrl);

// The core's answer, or nothing when the dialog completed first.
Future<CoreResult<std::string>> waitForUpdateVerification(Future<CoreResult<std::string>> answer, Future<bool> dialog);

// The download dialog's bar, driving the download while it exists.
class UpdateProgress final : public QWidget {
 public:
  UpdateProgress(ShellContext& ctx, UpdateCore& core, std::string releaseUrl, std::string downloadUrl,
                 std::shared_ptr<std::string> downloadId, std::shared_ptr<std::function<void()>> onCanceled,
                 QWidget* parent = nullptr);
  ~UpdateProgress() override;

  // The bar's filled part: none while the total is unknown.
  std::optional<double> fraction() const;
  bool polling() const { return timer_ != nullptr; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void onDownloadEvent(const base::Json& event);
  void updateProgress();
  void onError(const std::string& error);
  void stop() { timer_.reset(); }

  ShellContext& ctx_;
  UpdateCore& core_;
  LifetimeToken coreAlive_;
  std::string releaseUrl_;
  std::string downloadUrl_;
  std::shared_ptr<std::string> downloadId_;
  // UpdateProgressState
  std::unique_ptr<UiTimer> timer_;
  std::optional<long long> totalSize_;
  long long downloadedSize_ = 0;
  bool done_ = false;
  int getDataFailedCount_ = 0;
  Lifetime lifetime_;
};

// The prompt to install the downloaded release; its OK presses itself after 5 seconds.
void updateMsgBox(ShellContext& ctx, UpdateCore& core, const std::string& releaseUrl, const std::string& downloadUrl);

// The update error: the message with the release address as its link.
void showUpdateError(ShellContext& ctx, const std::string& releaseUrl, const std::string& error);

// The home page's update card: shown while the update check reports a newer release; on an
// installed program its button starts the update flow, elsewhere it opens the release page.
QWidget* buildUpdateCard(WindowContext& instance, UpdateCore& core);

}  // namespace tarnwick::app
