#pragma once
// Files dropped onto a remote-desktop session and File Transfer opened from a session:
// the session window asks the main window, which alone holds the web-service session,
// for a fresh file-transfer authorization; the file-transfer window then copies the
// dropped files to the remote Desktop.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>
#include <QWidget>

#include "app/service/tarnwick_api.h"
#include "app/window/multi_window_manager.h"
#include "app/native/lifetime.h"

namespace tarnwick::app {

class ShellContext;
namespace models {
class FileModel;
}

// What the file-transfer window offers the drop (its model comes with the file-transfer
// window; these are the parts a drop uses).
namespace file_transfer {
struct Entry {
  int entryType = 4;  // a file
  std::int64_t modifiedTime = 0;
  std::string name;
  std::string path;
  std::uint64_t size = 0;
};
struct SelectedItems {
  bool isLocal = true;
  std::vector<Entry> items;
};
struct FileDirectory {
  int id = 0;
  std::string path;
  std::vector<Entry> entries;
  // Joins each entry's name to the directory path in the side's path style.
  void format(bool windows);
};
class FileModel {
 public:
  virtual ~FileModel() = default;
  // A remote directory listing (hidden files not shown); nothing when the read failed.
  virtual QCoro::Task<std::optional<FileDirectory>> fetchRemoteDirectory(std::string path) = 0;
  virtual bool remoteIsWindows() const = 0;
  virtual void setRemoteCurrentDirectory(FileDirectory directory) = 0;
  // Queues sending the local selection to the remote directory.
  virtual void sendFiles(SelectedItems items, FileDirectory to) = 0;
};
}  // namespace file_transfer

inline constexpr const char* kTarnwickDesktopMarker = "__tarnwick_desktop_v1__";
inline constexpr int kTarnwickDesktopId = -58;

// The dropped paths as a local selection of files, or why they cannot be copied.
TarnwickResult<file_transfer::SelectedItems> tarnwickDroppedEntries(const std::vector<std::string>& paths);

// Copies the dropped files to the remote Desktop (the file-transfer window calls this once
// its session is ready).
QCoro::Task<TarnwickResult<void>> tarnwickSendDroppedFiles(file_transfer::FileModel& model, std::vector<std::string> paths);
// The same through a file-transfer window's model, as its sendDropped: why the files could not be
// copied, or nothing.
QCoro::Task<std::optional<std::string>> tarnwickSendDroppedFilesOf(models::FileModel& model, std::vector<std::string> paths);

// How the main window opens file-transfer windows (the multi-window manager's openings).
struct TarnwickFileTransferOpenings {
  std::function<QCoro::Task<SessionOpening>(std::string peer, std::string password, std::vector<std::string> paths)> fileDrop;
  std::function<QCoro::Task<SessionOpening>(std::string peer, std::string password)> fileTransfer;
  static TarnwickFileTransferOpenings of(CorvexaMultiWindowManager& manager);
};

// The main window's answers to "tarnwick-drop-files" and "tarnwick-open-file-transfer":
// {"opened": true} or {"message": text}.
QCoro::Task<base::Json> tarnwickOpenFileDrop(std::shared_ptr<TarnwickApi> api, TarnwickFileTransferOpenings openings,
                                            base::Json argument);
QCoro::Task<base::Json> tarnwickOpenFileTransfer(std::shared_ptr<TarnwickApi> api, TarnwickFileTransferOpenings openings,
                                                base::Json argument);

// Sends a request to the main window; its reply, or nothing when the call failed.
using TarnwickMainWindowCall = std::function<QCoro::Task<std::optional<base::Json>>(std::string method, base::Json argument)>;

// The notice a session shows for the main window's reply (none for {"opened": true}).
std::optional<std::string> tarnwickFileTransferNotice(const std::optional<base::Json>& reply);

// The session window's File Transfer entry: asks the main window and shows "File
// Transfer" with the reason when it could not open.
QCoro::Task<void> tarnwickRequestFileTransfer(ShellContext& ctx, std::string peer, TarnwickMainWindowCall call);

// Wraps a session page's body: files held over it dim it with "Drop files to copy to the
// remote Desktop"; a drop asks the main window to open File Transfer with them.
class TarnwickFileDropTarget final : public QWidget {
 public:
  TarnwickFileDropTarget(ShellContext& ctx, std::string peer, QWidget* body, TarnwickMainWindowCall call, QWidget* parent = nullptr);
  bool dragging() const { return _dragging; }
  bool opening() const { return _opening; }
  // A drop of these local paths, as the drop event hands them over.
  void dropPaths(std::vector<std::string> paths);
  void setDragging(bool dragging);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QCoro::Task<void> open(std::vector<std::string> paths);
  void showLayer();
  ShellContext& _ctx;
  std::string _peer;
  QWidget* _body;
  QWidget* _layer;
  TarnwickMainWindowCall _call;
  bool _dragging = false, _opening = false;
  Lifetime _lifetime;
};

}  // namespace tarnwick::app
