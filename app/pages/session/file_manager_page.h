#pragma once
// The page of one file-transfer tab: its own file-transfer session to the peer, this
// computer's pane and the peer's pane side by side with the transfer queue, files dropped
// from the desktop onto the peer's pane, and the session's dialogs drawn inside the tab.
// The session closes when the page goes.
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>
#include <QWidget>

#include "app/native/lifetime.h"
#include "app/pages/session/session_handle.h"

class QVBoxLayout;
class QScrollArea;

namespace tarnwick::app {

class WindowContext;
class DesktopTabController;
class FileManagerView;
namespace models {
class FFI;
class FileModel;
class JobController;
struct JobProgress;
}  // namespace models

struct FileManagerPageParams {
  std::string id;
  std::optional<std::string> password;
  std::optional<bool> isSharedPassword;
  std::optional<bool> forceRelay;
  std::optional<std::string> connToken;
  std::optional<std::vector<std::string>> initialDroppedFiles;
};

// Text shortened at its start with "..." so that its end fits `width` pixels.
QString elideAtStart(const QString& text, const QFontMetrics& metrics, int width);

class FileManagerPage final : public QWidget {
 public:
  static constexpr const char* kLengthUnknown = "Cannot retrieve length of file";

  FileManagerPage(WindowContext& window, DesktopTabController* tabController, FileManagerPageParams params,
                  QWidget* parent = nullptr);
  ~FileManagerPage() override;

  const std::string& id() const { return params_.id; }
  const FileManagerPageParams& params() const { return params_; }
  const std::shared_ptr<models::FFI>& ffi() const { return session_.ffi(); }
  models::FileModel& model();
  models::JobController& jobController();
  FileManagerView* localView() const { return local_; }
  FileManagerView* remoteView() const { return remote_; }
  QWidget* closeButton() const { return closeButton_; }
  const std::string& wakelockKey() const { return wakelockKey_; }

  // Files dropped on a pane: on the local pane nothing happens; on the peer's pane each path
  // becomes an upload into the folder the pane shows. A file whose length cannot be read
  // ends the whole drop with kLengthUnknown and sends nothing.
  QCoro::Task<std::expected<void, std::string>> handleDragDone(std::vector<std::string> paths, bool onLocalPane);

  // The "Connecting..." dialog over the page; its Cancel closes the selected tab.
  void showConnecting();
  // The queue's cards, in table order (none for the empty card).
  std::vector<QWidget*> queueCards() const;
  QWidget* emptyCard() const;
  // Rebuilds the queue from the job table.
  void refreshQueue();

 private:
  QWidget* dropArea(FileManagerView* pane);
  QWidget* statusList();
  QWidget* generateCard(QWidget* child);
  QWidget* jobCard(const models::JobProgress& job, int index);
  void onApplicationState(Qt::ApplicationState state);
  std::string tr(const std::string& text) const;

  WindowContext& window_;
  DesktopTabController* tabController_;
  FileManagerPageParams params_;
  SessionHandle session_;
  std::string wakelockKey_;
  FileManagerView* local_ = nullptr;
  FileManagerView* remote_ = nullptr;
  QWidget* closeButton_ = nullptr;
  QScrollArea* queueScroll_ = nullptr;
  QWidget* queueBody_ = nullptr;
  QVBoxLayout* queueLayout_ = nullptr;
  int jobsListener_ = 0;
  std::set<int64_t> reportedDone_;
  Lifetime lifetime_;
};

}  // namespace tarnwick::app
