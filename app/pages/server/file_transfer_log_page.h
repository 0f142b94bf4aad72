#pragma once
// The connection manager's log of what a connected peer does to this computer's files:
// one card per record (the action's picture and word, the file, the total size, and for a
// copy in progress its speed and a bar), or the empty card while there is none. The page
// keeps nothing of its own; its owner hands it the current list and tells it to redraw.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QWidget>

#include "app/models/job_records.h"

class QVBoxLayout;

namespace tarnwick::app {

class ShellContext;

// One record as the page shows it (the connection manager's file-log record, field by field).
struct TransferLogRow {
  enum class Action { none, remoteToLocal, localToRemote, remove, createDir, rename };
  models::JobState state = models::JobState::none;
  Action action = Action::none;
  std::string fileName;
  int64_t totalSize = 0;
  int64_t finishedSize = 0;
  double speed = 0;      // bytes per second
  std::string display;   // the record's status word ("Finished", "Skipped", ...)
  bool isTransfer() const { return action == Action::remoteToLocal || action == Action::localToRemote; }
};

// The label of a record's progress bar: finished over total as a whole percentage, "50%".
std::string transferLogPercent(int64_t finishedSize, int64_t totalSize);

class FileTransferLogPage final : public QWidget {
 public:
  using Rows = std::function<std::vector<TransferLogRow>()>;
  FileTransferLogPage(ShellContext& ctx, Rows rows, QWidget* parent = nullptr);

  // Draws the current list again.
  void refresh();
  // The shown cards, in list order (none while the empty card shows).
  std::vector<QWidget*> cards() const;
  bool showsEmptyCard() const;

 private:
  QWidget* statusList();
  QWidget* iconLabel(const TransferLogRow& row);
  QWidget* generateCard(QWidget* child, bool fill = false);
  std::string tr(const std::string& text) const;

  ShellContext& ctx_;
  Rows rows_;
  QVBoxLayout* list_ = nullptr;
};

}  // namespace tarnwick::app
