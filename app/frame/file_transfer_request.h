#pragma once
// The technician app's File Transfer entry of the session toolbar: it asks the main window to
// open File Transfer, which the technician pages know how to do. The window's composition root
// registers the request, so that the toolbar reaches no page.
#include <functional>
#include <memory>
#include <string>

#include <QCoro/QCoroTask>

#include "app/shell/shell_context.h"

namespace tarnwick::app {

class WindowContext;

using FileTransferRequest = std::function<QCoro::Task<void>(ShellContext& shell, WindowContext& window, std::string peerId)>;

inline void registerFileTransferRequest(ShellContext& shell, FileTransferRequest request) {
  shell.registry.put<FileTransferRequest>("", std::make_shared<FileTransferRequest>(std::move(request)),
                                          /*permanent=*/true);
}

// The registered request; null in a window that registered none.
inline std::shared_ptr<FileTransferRequest> fileTransferRequest(ShellContext& shell) {
  return shell.registry.find<FileTransferRequest>("");
}

}  // namespace tarnwick::app
