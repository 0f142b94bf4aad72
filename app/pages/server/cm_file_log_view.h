#pragma once
// The connection manager's side page for a file-transfer client: the current file log, one row
// per entry (what was done, the path, the sizes, the state or the progress).
#include <QWidget>

namespace tarnwick::app {

class ShellContext;
namespace models {
class CmFileModel;
}

QWidget* buildCmFileLogView(ShellContext& ctx, models::CmFileModel& model, QWidget* parent = nullptr);

}  // namespace tarnwick::app
