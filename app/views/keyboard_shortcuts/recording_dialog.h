#pragma once
// The dialog that records a key combination for one action: it shows the combination as it is
// pressed, refuses keys that cannot be bound, requires a modifier, finds the action that
// already holds the same combination and offers to take it over.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QWidget>

#include "app/shell/future.h"
#include "base/json/strict_json.h"

class QKeyEvent;
class QLabel;
class QPushButton;

namespace tarnwick::app {

class ShellContext;

struct RecordingResult {
  base::Json binding;                          // {"action", "mods", "key"} in that order
  std::optional<std::string> displacedActionId;  // the action whose binding this one takes over
};

// What the dialog has recorded (`_RecordingDialogState`); it starts empty.
struct RecordingDialogState {
  std::set<std::string> mods;
  std::optional<std::string> key;
  std::optional<std::string> refusedLabel;

  // The binding text of what is recorded, or none while nothing is.
  std::optional<std::string> combinationText() const;
  // The action of the first binding other than `actionId` with the same key and exactly
  // the same modifiers, while a key and a modifier are recorded.
  std::optional<std::string> conflictWith(const std::string& actionId, const std::vector<base::Json>& bindings) const;
  bool canSave() const { return key.has_value() && !mods.empty(); }
};

// The dialog's content (`_RecordingDialog`): it holds the keyboard focus and consumes every
// key event that reaches it.
class RecordingDialog : public QWidget {
 public:
  RecordingDialog(ShellContext& ctx, std::string actionId, std::vector<base::Json> bindings,
                  std::function<std::string(const std::string&)> labelFor, QWidget* parent = nullptr);

  const RecordingDialogState& state() const { return state_; }
  // Set by the dialog: closes it with a result, or with none.
  std::function<void(std::optional<RecordingResult>)> close;
  QPushButton* saveButton() const { return save_; }
  QPushButton* cancelButton() const { return cancel_; }
  // Applies a key down as the dialog records it (Escape closes the dialog).
  void recordKeyDown(const QKeyEvent& event);
  void recordAltGr();
  void saveAndClose();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();

  ShellContext& ctx_;
  const std::string actionId_;
  const std::vector<base::Json> bindings_;
  std::function<std::string(const std::string&)> labelFor_;
  RecordingDialogState state_;
  bool altGrHeld_ = false;
  QLabel* combination_ = nullptr;
  QLabel* statusIcon_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* save_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

// Shows the recording dialog on the window's global dialog manager; completes with the new
// binding, or with none when it was closed without saving. A tap outside does not close it.
Future<RecordingResult> showRecordingDialog(ShellContext& ctx, const std::string& actionId, const std::string& label,
                                            std::function<std::string(const std::string&)> labelFor,
                                            std::vector<base::Json> bindings);

}  // namespace tarnwick::app
