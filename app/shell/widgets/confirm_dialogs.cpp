/*
 * Opens dialogs on the global dialog manager to edit an entry's tags, add peers to an address book
 * and confirm a deletion. Tags and the chosen book live in a shared state outside the builder, so
 * a rebuild finds them again. OK starts a coroutine that does the work while the dialog stays open
 * and then closes it; only a failed adding of peers leaves it open for another try.
 */
#include "app/shell/widgets/confirm_dialogs.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/shell/common.h"
#include "app/shell/ffi.h"
#include "app/shell/shell_context.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/dialog_parts.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/shell/widgets/toast.h"
#include "app/shell/widgets/tag_chip.h"

namespace tarnwick::app {

namespace {

using Manager = OverlayDialogManager;

// The function is taken by value, so the frame keeps it and its captures alive while its own
// coroutine runs. An empty one just closes with true.
QCoro::Task<void> submitThenClose(std::function<QCoro::Task<void>()> onSubmit, Manager::Close<bool> close) {
  if (onSubmit) co_await onSubmit();
  close(true);
}

// One line, cut with an ellipsis.
class ElidedLabel : public QLabel {
 public:
  // The small minimum width lets the layout squeeze the label below the width of its text.
  explicit ElidedLabel(QString text) : full_(std::move(text)) { setMinimumWidth(50); }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QLabel::resizeEvent(e);
    // Cuts from the full text each time, so widening the dialog brings hidden letters back.
    setText(fontMetrics().elidedText(full_, Qt::ElideRight, width()));
  }

 private:
  QString full_;
};

struct TagState {
  std::vector<std::string> tags;
  std::vector<std::uint32_t> colors;  // of each tag, in the same order
  // Starts as the entry's tags. Chips are made from `tags` alone, so a selected name that the book
  // lacks has no chip.
  std::vector<std::string> selected;
  bool saving = false;
};

QCoro::Task<void> saveTags(std::shared_ptr<TagState> s, Manager::SetState setState,
                           std::function<QCoro::Task<void>(std::vector<std::string>)> onSubmit,
                           Manager::Close<bool> close) {
  // Marks the state so that the rebuilt dialog shows the progress bar during the wait.
  setState([s] { s->saving = true; });
  if (onSubmit) co_await onSubmit(s->selected);
  close(true);
}

// The peers as JSON without what must never leave this computer with them.
std::vector<nlohmann::ordered_json> peersToSend(const std::vector<Peer>& peers) {
  std::vector<nlohmann::ordered_json> out;
  for (const auto& p : peers) {
    auto j = p.toJson();
    // Works on the JSON copy, so the caller's peers keep both values, and erasing a missing key
    // does nothing. A new secret field in Peer::toJson needs its own erase here.
    j.erase("password");
    j.erase("hash");
    out.push_back(std::move(j));
  }
  return out;
}

// An empty optional from the model means success. The result tells addChosen whether to close its
// dialog.
QCoro::Task<bool> addTo(ShellContext& ctx, AbModel* ab, std::vector<Peer> peers, std::string name) {
  auto error = co_await ab->addPeersTo(peersToSend(peers), name);
  if (!error) {
    showToast(ctx, translate(ctx, "Successful"));
    co_return true;
  }
  showErrorToast(ctx, *error);
  co_return false;
}

// Candidates and the choice are the books' own names; the menu shows them through translatedName,
// in the same order.
struct AddState {
  std::vector<std::string> candidates;
  std::string chosen;
  bool busy = false;
};

QCoro::Task<void> addChosen(ShellContext& ctx, AbModel* ab, std::vector<Peer> peers, std::shared_ptr<AddState> s,
                            std::string typed, Manager::SetState setState, Manager::Close<bool> close) {
  if (s->busy) co_return;
  // The menu can be typed into, but `chosen` changes only when an entry is activated. With "Work"
  // chosen and "Wor" in the field, the two differ: an error shows, nothing is added and the dialog
  // stays open.
  if (typed != ab->translatedName(s->chosen)) {
    showErrorToast(ctx, "illegal address book name: " + typed);
    co_return;
  }
  setState([s] { s->busy = true; });
  const bool added = co_await addTo(ctx, ab, peers, s->chosen);
  if (added) {
    close(true);
    co_return;
  }
  // Clears the mark after a failure, or the check at the top would refuse the next try.
  setState([s] { s->busy = false; });
}

}  // namespace

void editAbTagDialog(ShellContext& ctx, std::vector<std::string> currentTags,
                     std::function<QCoro::Task<void>(std::vector<std::string>)> onSubmit) {
  auto s = std::make_shared<TagState>();
  // Without an address-book model the dialog opens with no chips.
  if (AbModel* ab = ctx.globalFFI().abModel()) {
    s->tags = ab->currentTags();
    for (const auto& tag : s->tags) s->colors.push_back(ab->currentTagColor(tag));
  }
  s->selected = std::move(currentTags);
  ctx.globalFFI().dialogManager().show<bool>(
      [&ctx, s, onSubmit](Manager::SetState setState, Manager::Close<bool> close, QWidget*) -> QWidget* {
        auto* chips = new QWidget;
        auto* l = new QHBoxLayout(chips);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
        for (std::size_t i = 0; i < s->tags.size(); ++i) {
          const std::string tag = s->tags[i];
          // The click handler set below gets a pointer to `selected` that shares ownership of the
          // whole TagState, so the chip can use it safely for as long as it exists.
          const bool on = std::find(s->selected.begin(), s->selected.end(), tag) != s->selected.end();
          auto* chip = new TagChip(ctx, QString::fromStdString(tag), QColor::fromRgba(s->colors[i]), on, true);
          chip->setObjectName(QString::fromStdString("tag-" + tag));
          chip->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);  // the whole name shows
          // Shown in place, so that the dialog keeps its focus.
          toggleTagOnClick(chip, std::shared_ptr<std::vector<std::string>>(s, &s->selected), tag);
          l->addWidget(chip);
        }
        l->addStretch();
        auto ok = [s, setState, onSubmit, close] { saveTags(s, setState, onSubmit, close); };
        CustomAlertDialogParams p;
        p.title = dialogTitle(ctx, "Edit Tag");
        p.content = column({chips, s->saving ? thinProgressBar() : nullptr});
        p.contentMaxWidth = 500;
        p.actions = {outlinedButton(ctx, "Cancel", [close] { close(false); }), filledButton(ctx, "OK", ok)};
        p.onSubmit = ok;
        p.onCancel = [close] { close(false); };
        return new CustomAlertDialog(ctx, std::move(p));
      });
}

QCoro::Task<void> addPeersToAbDialog(ShellContext& ctx, std::vector<Peer> peers) {
  ShellSession& global = ctx.globalFFI();
  AbModel* ab = global.abModel();
  if (!ab) co_return;
  // With the personal book as the only one there is nothing to choose, so the peers are added
  // without a dialog.
  if (ab->bookNames().size() == 1 && ab->currentIsPersonal()) {
    co_await addTo(ctx, ab, peers, ab->currentName());
    co_return;
  }
  auto s = std::make_shared<AddState>();
  s->candidates = ab->addressBooksCanWrite();
  // While the address-book tab is open, the current book is not offered as a target.
  if (global.peerTabIsAddressBook()) std::erase(s->candidates, ab->currentName());
  if (s->candidates.empty()) {
    ctx.log("no address book to add peers to, should not happen");
    co_return;
  }
  const bool currentIsCandidate =
      std::find(s->candidates.begin(), s->candidates.end(), ab->currentName()) != s->candidates.end();
  // The current book may just have been removed. With books A and B, A current and its tab open,
  // only B is left and becomes the choice.
  s->chosen = currentIsCandidate ? ab->currentName() : s->candidates.front();
  global.dialogManager().show<bool>(
      [&ctx, ab, peers, s](Manager::SetState setState, Manager::Close<bool> close, QWidget*) -> QWidget* {
        auto* menu = new QComboBox;
        menu->setObjectName("addressBookMenu");
        menu->setEditable(true);
        // Typed text must not become an entry: menu indexes have to match those of `candidates`.
        menu->setInsertPolicy(QComboBox::NoInsert);
        for (const auto& name : s->candidates) menu->addItem(QString::fromStdString(ab->translatedName(name)));
        // The choice always comes from `candidates`, so the search finds it and the index is
        // valid.
        const auto at = std::find(s->candidates.begin(), s->candidates.end(), s->chosen) - s->candidates.begin();
        menu->setCurrentIndex(static_cast<int>(at));
        QObject::connect(menu, &QComboBox::activated, [s](int i) {
          if (i >= 0 && static_cast<std::size_t>(i) < s->candidates.size()) s->chosen = s->candidates[i];
        });
        // The menu belongs to the dialog's widgets and may be gone when OK runs; the pointer then
        // reads null and the typed text counts as empty.
        QPointer<QComboBox> menuRef = menu;
        auto ok = [&ctx, ab, peers, s, menuRef, setState, close] {
          const std::string typed = menuRef ? menuRef->currentText().toStdString() : std::string();
          addChosen(ctx, ab, peers, s, typed, setState, close);
        };
        CustomAlertDialogParams p;
        p.title = dialogTitle(ctx, "Add to address book", DialogIcon::addressBook);
        p.content = column({menu, s->busy ? thinProgressBar() : nullptr});
        p.contentMaxWidth = 500;
        p.actions = {outlinedButton(
                         ctx, "Cancel", [close] { close(false); }, DialogIcon::close),
                     filledButton(ctx, "OK", ok, DialogIcon::check)};
        p.onSubmit = ok;
        p.onCancel = [close] { close(false); };
        return new CustomAlertDialog(ctx, std::move(p));
      });
}

void deleteConfirmDialog(ShellContext& ctx, std::function<QCoro::Task<void>()> onSubmit, const std::string& title) {
  ctx.globalFFI().dialogManager().show<bool>(
      [&ctx, onSubmit, title](Manager::SetState, Manager::Close<bool> close, QWidget*) -> QWidget* {
        auto ok = [onSubmit, close] { submitThenClose(onSubmit, close); };
        auto cancel = [close] { close(false); };
        auto* row = new QWidget;
        row->setObjectName("dialogTitle");
        auto* l = new QHBoxLayout(row);
        l->setContentsMargins(0, 0, 0, 0);
        auto* icon = new QLabel;
        icon->setPixmap(dialogIconPixmap(DialogIcon::deleteIcon, 0xFFE04F5F, 24));
        l->addWidget(icon);
        auto* text = new ElidedLabel(QString::fromStdString(title));
        text->setObjectName("dialogTitleText");
        // The constructor only stores the full text, so the label needs this to have a text and a
        // size before its first resize.
        text->setText(QString::fromStdString(title));
        l->addWidget(text, 1);
        CustomAlertDialogParams p;
        p.title = row;
        p.content = new QWidget;
        p.contentMaxWidth = 500;
        p.actions = {outlinedButton(ctx, "Cancel", cancel, DialogIcon::close),
                     filledButton(ctx, "OK", ok, DialogIcon::check)};
        p.onSubmit = ok;
        p.onCancel = cancel;
        return new CustomAlertDialog(ctx, std::move(p));
      });
}

}  // namespace tarnwick::app
