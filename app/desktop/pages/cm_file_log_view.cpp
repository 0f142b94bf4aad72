/*
 * Shows the log of file actions as a scrolling list of cards and keeps it current. The view
 * listens to the model's current log, and each change builds the whole list anew from the entries,
 * so no card is ever updated in place. View and model may go in either order: a guarded pointer
 * covers a view that has gone, a weak token a model that has.
 */
#include "app/desktop/pages/cm_file_log_view.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/common.h"
#include "app/common/shell_context.h"
#include "app/common/text_format.h"
#include "app/models/cm_file_model.h"

namespace tarnwick::app {

namespace {

using models::CmFileAction;
using models::CmFileLog;

QString actionLabel(ShellContext& ctx, CmFileAction action) {
  switch (action) {
    case CmFileAction::remoteToLocal: return "→\n" + QString::fromStdString(translate(ctx, "Send"));
    case CmFileAction::localToRemote: return "←\n" + QString::fromStdString(translate(ctx, "Receive"));
    case CmFileAction::remove: return "✕\n" + QString::fromStdString(translate(ctx, "Delete"));
    case CmFileAction::createDir: return "▤\n" + QString::fromStdString(translate(ctx, "Create Folder"));
    case CmFileAction::rename: return "✎\n" + QString::fromStdString(translate(ctx, "Rename"));
    // An entry without an action gets an empty label, which still takes its fixed width so that
    // the paths stay aligned.
    case CmFileAction::none: break;
  }
  return {};
}

// The lines of a card depend on the entry's size and state. A running job with 50 of 200 bytes
// done shows total, speed and a bar at 25%; a transfer that is not running shows its status text
// instead of speed and bar. With a size of 0 there is no total, speed or bar.
QWidget* entryRow(ShellContext& ctx, const CmFileLog& e, QWidget* parent) {
  auto* card = new QWidget(parent);
  card->setObjectName("cmFileLogEntry");
  card->setAttribute(Qt::WA_StyledBackground, true);
  // The selector names the card, so its background and rounding do not spread to the labels
  // inside.
  card->setStyleSheet("QWidget#cmFileLogEntry { border-radius: 6px; background: rgba(128,128,128,30); }");
  auto* row = new QHBoxLayout(card);
  auto* icon = new QLabel(actionLabel(ctx, e.action), card);
  icon->setFixedWidth(50);
  icon->setAlignment(Qt::AlignCenter);
  row->addWidget(icon);
  auto* column = new QVBoxLayout();
  column->addWidget(new QLabel(QString::fromStdString(e.path), card));
  const bool running = e.state == models::JobState::inProgress;
  auto small = [card](const std::string& text) {
    auto* l = new QLabel(QString::fromStdString(text), card);
    l->setStyleSheet("color: grey; font-size: 11px;");
    return l;
  };
  if (e.totalSize > 0) column->addWidget(small(translate(ctx, "Total") + " " + readableFileSize(double(e.totalSize))));
  if (e.totalSize > 0 && running) column->addWidget(small(translate(ctx, "Speed") + " " + readableFileSize(e.speed) + "/s"));
  if (e.isTransfer() && !running)
    column->addWidget(small(translate(ctx, e.display([&ctx](const std::string& t) { return translate(ctx, t); }))));
  if (e.totalSize > 0 && running) {
    auto* bar = new QProgressBar(card);
    // The size was checked to be above zero, so the division is valid. The cast cuts off the
    // fraction: 199 of 200 shows 99%, not 100%.
    const int percent = static_cast<int>(100.0 * double(e.finishedSize) / double(e.totalSize));
    bar->setRange(0, 100);
    bar->setValue(percent);
    bar->setFormat(QString::number(percent) + "%");
    column->addWidget(bar);
  }
  row->addLayout(column, 1);
  return card;
}

class CmFileLogView final : public QScrollArea {
 public:
  CmFileLogView(ShellContext& ctx, models::CmFileModel& model, QWidget* parent)
      : QScrollArea(parent), ctx_(ctx), model_(model), modelAlive_(model.aliveToken()) {
    setObjectName("cmFileLog");
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    listener_ = model_.listenCurrentLog([self = QPointer<CmFileLogView>(this)] {
      if (self) self->rebuild();
    });
    // The log may already hold entries, so the first list does not wait for a change.
    rebuild();
  }
  ~CmFileLogView() override {
    // Once the token has expired the model is gone, and model_ must not be touched.
    if (!modelAlive_.expired()) model_.unlistenCurrentLog(listener_);
  }

 private:
  void rebuild() {
    auto* list = new QWidget(this);
    auto* layout = new QVBoxLayout(list);
    const auto& log = model_.currentLog();
    if (log.empty()) {
      auto* empty = new QLabel("⇅\n" + QString::fromStdString(translate(ctx_, "No transfers in progress")), list);
      empty->setObjectName("cmFileLogEmpty");
      empty->setAlignment(Qt::AlignCenter);
      layout->addWidget(empty, 1);
    } else {
      for (const auto& e : log) layout->addWidget(entryRow(ctx_, e, list));
      layout->addStretch(1);
    }
    // The scroll area takes ownership of the new list and deletes the one it held before.
    setWidget(list);
  }

  ShellContext& ctx_;
  models::CmFileModel& model_;
  std::weak_ptr<bool> modelAlive_;
  int listener_ = 0;
};

}  // namespace

QWidget* buildCmFileLogView(ShellContext& ctx, models::CmFileModel& model, QWidget* parent) {
  return new CmFileLogView(ctx, model, parent);
}

}  // namespace tarnwick::app
