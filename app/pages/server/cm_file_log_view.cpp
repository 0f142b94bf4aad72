/*
 * Shows a file model's current log on a FileTransferLogPage. The page is given a function that
 * builds its rows afresh from the model at each refresh, and a listener on the model triggers that
 * refresh when the log changes. The model may be gone before the view, so a lifetime token taken
 * from it guards the row function and the destructor.
 */
#include "app/pages/server/cm_file_log_view.h"

#include <QPointer>
#include <QVBoxLayout>

#include "app/shell/common.h"
#include "app/shell/shell_context.h"
#include "app/pages/server/file_transfer_log_page.h"
#include "app/models/cm_file_model.h"

namespace tarnwick::app {

namespace {

// The value none, like one outside the enumeration, ends at the last return.
TransferLogRow::Action actionOf(models::CmFileAction action) {
  switch (action) {
    case models::CmFileAction::remoteToLocal: return TransferLogRow::Action::remoteToLocal;
    case models::CmFileAction::localToRemote: return TransferLogRow::Action::localToRemote;
    case models::CmFileAction::remove: return TransferLogRow::Action::remove;
    case models::CmFileAction::createDir: return TransferLogRow::Action::createDir;
    case models::CmFileAction::rename: return TransferLogRow::Action::rename;
    case models::CmFileAction::none: break;
  }
  return TransferLogRow::Action::none;
}

// The transfer log page over the current log of the file model, redrawn with each refresh.
class CmFileLogView final : public QWidget {
 public:
  CmFileLogView(ShellContext& ctx, models::CmFileModel& model, QWidget* parent)
      : QWidget(parent), model_(model), modelAlive_(model.aliveToken()) {
    setObjectName("cmFileLog");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    LifetimeToken alive = modelAlive_;
    // Has to be ready before the page is made, because the page's constructor already asks for
    // rows. With the model gone it returns none, and the page shows its empty card.
    auto rows = [&ctx, &model, alive] {
      std::vector<TransferLogRow> out;
      if (alive.expired()) return out;
      for (const auto& e : model.currentLog()) {
        TransferLogRow row;
        row.state = e.state;
        row.action = actionOf(e.action);
        row.fileName = e.path;
        row.totalSize = e.totalSize;
        row.finishedSize = e.finishedSize;
        row.speed = e.speed;
        row.display = e.display([&ctx](const std::string& text) { return translate(ctx, text); });
        out.push_back(std::move(row));
      }
      return out;
    };
    page_ = new FileTransferLogPage(ctx, rows, this);
    layout->addWidget(page_);
    listener_ = model_.listenCurrentLog([page = QPointer<FileTransferLogPage>(page_)] {
      if (page) page->refresh();
    });
  }
  ~CmFileLogView() override {
    // Once the token has expired model_ refers to a destroyed object, so it must not be touched.
    if (!modelAlive_.expired()) model_.unlistenCurrentLog(listener_);
  }

 private:
  models::CmFileModel& model_;
  LifetimeToken modelAlive_;
  FileTransferLogPage* page_ = nullptr;
  int listener_ = 0;
};

}  // namespace

QWidget* buildCmFileLogView(ShellContext& ctx, models::CmFileModel& model, QWidget* parent) {
  return new CmFileLogView(ctx, model, parent);
}

}  // namespace tarnwick::app
