#pragma once
// The file-transfer window: one tab per peer, each a file-transfer page with its own
// session; the main window adds sessions with "new_file_transfer" (a peer already open is
// selected again). Closing a tab asks for the end-of-connection note; closing the window
// with several tabs asks for confirmation unless the user turned that off.
#include <memory>
#include <optional>
#include <string>

#include <QCoro/QCoroTask>
#include <QObject>

#include "app/native/lifetime.h"
#include "app/window/window_kinds.h"
#include "app/window/window_context.h"
#include "base/json/strict_json.h"

class QWidget;

namespace tarnwick::app {

class WindowContext;
class WindowPages;
class DesktopTabController;
struct TabInfo;
class FileManagerPage;
struct FileManagerPageParams;

// The page parameters of a start object or a "new_file_transfer" payload: a string "id",
// and the optional keys each of its own type; none when the payload is not such an object.
std::optional<FileManagerPageParams> fileTransferParamsOf(const base::Json& params);

// The window's tab state (one per window).
class FileManagerTabPageState final : public QObject {
 public:
  FileManagerTabPageState(WindowContext& window, base::Json params, QWidget* root);
  ~FileManagerTabPageState() override;

  DesktopTabController& tabController() { return controller_; }
  // The window's id in the multi-window manager, from the start parameters.
  std::optional<int> windowId() const;
  FileManagerPage* page(const std::string& peerId) const;

  // The calls other windows make to this one, by method; an error text refuses one.
  WindowContext::WindowCalls windowCalls();
  // The window's close button: true lets the window close.
  QCoro::Task<bool> handleWindowCloseButton();
  // A tab's close button: the note question, then the tab goes unless the user cancelled.
  QCoro::Task<void> closeTab(std::string key);

 private:
  void addTab(const FileManagerPageParams& params);
  void onRemoveId();
  QCoro::Task<bool> auditNoteCancelled(std::string key);
  std::string localOption(const std::string& key) const;

  WindowContext& window_;
  base::Json params_;
  DesktopTabController& controller_;
  Lifetime lifetime_;
};

// Builds the file-transfer window into the window's root: the screen with the window's tab
// page as its body.
void buildFileTransferWindow(WindowPages& window, const EntryDecision& decision);

}  // namespace tarnwick::app
