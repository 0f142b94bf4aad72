/*
 * Gives a tag chip its menu (rename, change colour, delete) and holds the colour picker. A
 * context-menu request and a long left press both end in showTagChipMenu, whose actions hand the
 * change to the address-book model; rename and colour first go through a dialog. The callbacks
 * keep references to the shell context and the model, so both must outlive the chips, menus and
 * dialogs, while the tag name is copied into them.
 */
#include "app/views/address_book/tag_chip_menu.h"

#include <algorithm>
#include <memory>

#include <QColorDialog>
#include <QGridLayout>
#include <QLabel>
#include <QAbstractButton>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <qcoro/qcorotask.h>

#include "app/shell/async_errors.h"
#include "app/shell/common.h"
#include "app/shell/ffi.h"
#include "app/shell/shell_context.h"
#include "app/shell/ui_timers.h"
#include "app/native/lifetime.h"
#include "app/views/ab_dialogs/ab_dialogs.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/dialog_parts.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/models/ab_model.h"
#include "app/shell/text_helpers.h"

namespace tarnwick::app {
namespace {

using Manager = OverlayDialogManager;

using text_helpers::q;

// The primary colours of the picker's first page.
constexpr std::uint32_t kPrimaryColors[] = {0xFFF44336, 0xFFE91E63, 0xFF9C27B0, 0xFF673AB7, 0xFF3F51B5, 0xFF2196F3, 0xFF03A9F4,
                                            0xFF00BCD4, 0xFF009688, 0xFF4CAF50, 0xFF8BC34A, 0xFFCDDC39, 0xFFFFEB3B, 0xFFFFC107,
                                            0xFFFF9800, 0xFFFF5722, 0xFF795548, 0xFF9E9E9E, 0xFF607D8B};

// The alpha byte is masked off to leave a six-digit colour, padded with zeros: 0xFF03A9F4 becomes
// #03a9f4, where an unpadded number would give the five digits 3a9f4.
QString swatchCss(std::uint32_t argb, bool chosen) {
  return QStringLiteral("QPushButton { background: #%1; border-radius: 14px; border: %2; }")
      .arg(argb & 0xFFFFFF, 6, 16, QLatin1Char('0'))
      .arg(chosen ? QStringLiteral("3px solid palette(text)") : QStringLiteral("1px solid palette(mid)"));
}


// Kept out of line: inlined into the dialog's callback, GCC 12 takes the compared text for
// uninitialised.
[[gnu::noinline]] bool sameName(const std::string& a, const std::string& b) { return a == b; }

void renameTagFromMenu(ShellContext& ctx, models::AbModel& ab, const std::string& tag) {
  auto submit = [&ab, tag](std::string name) {
    // tagRenameError lets the old name through, so confirming the dialog unchanged ends here
    // without a rename.
    if (sameName(name, tag)) return;
    runDetached(ab.renameTag(tag, std::move(name)));
  };
  // The tag list is read anew at each check, so tags added or removed while the dialog is open are
  // taken into account.
  auto validate = [&ctx, &ab, tag](const std::string& typed) { return tagRenameError(ctx, tag, typed, ab.current().tags.get()); };
  (void)renameDialog(ctx, tag, submit, validate);
}

void changeTagColorFromMenu(ShellContext& ctx, models::AbModel& ab, const std::string& tag) {
  const std::int64_t initial = ab.getCurrentAbTagColor(tag);
  Future<std::int64_t> picked = tagColorPickerDialog(ctx, initial);
  picked.then([picked, &ab, tag, initial] {
    const std::optional<std::int64_t>& color = picked.value();
    // No value means the picker was cancelled; the starting colour means nothing changed. Neither
    // reaches the model.
    if (!color || *color == initial) return;
    runDetached(ab.setTagColor(tag, *color));
  });
}

}  // namespace

std::optional<std::string> tagRenameError(ShellContext& ctx, const std::string& oldName, const std::string& typed,
                                          const std::vector<std::string>& tags) {
  // The dialog hands on the trimmed text, so a blank text would become an empty tag name and
  // " A " would rename into the existing tag A: both are judged as they will be stored.
  const std::string name = text_helpers::trimmedText(typed);
  if (name.empty()) return translate(ctx, "Can not be empty");
  // The old name is itself in the list, so it is exempted. The comparison is exact: with "Work"
  // present, "work" is accepted as another tag.
  if (name != oldName && std::find(tags.begin(), tags.end(), name) != tags.end()) return translate(ctx, "Already exists");
  return std::nullopt;
}

// popup returns at once, so the menu is still open when the caller gets it. It deletes itself on
// closing; a caller that keeps the pointer longer needs a QPointer. The actions are connected with
// the menu as context and end with it.
QMenu* showTagChipMenu(ShellContext& ctx, models::AbModel& ab, const std::string& tag, QPoint at, QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setObjectName("abTagChipMenu");
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QAction* rename = menu->addAction(q(translate(ctx, "Rename")));
  rename->setObjectName("abTagRename");
  QObject::connect(rename, &QAction::triggered, menu, [&ctx, &ab, tag] { renameTagFromMenu(ctx, ab, tag); });
  QAction* color = menu->addAction(q(translate(ctx, "Change Color")));
  color->setObjectName("abTagChangeColor");
  QObject::connect(color, &QAction::triggered, menu, [&ctx, &ab, tag] { changeTagColorFromMenu(ctx, ab, tag); });
  QAction* remove = menu->addAction(q(translate(ctx, "Delete")));
  remove->setObjectName("abTagDelete");
  QObject::connect(remove, &QAction::triggered, menu, [&ab, tag] {
    runDetached(ab.deleteTag(tag));
  });
  menu->popup(at);
  return menu;
}

namespace {

// A primary press held on a chip opens its menu where the press began; its release then is no
// click. A press dragged off the chip is no long press any more.
class TagChipLongPress final : public QObject {
 public:
  // The chip is the parent, so the filter is deleted along with the chip it watches.
  TagChipLongPress(ShellContext& ctx, models::AbModel& ab, QWidget* chip, std::string tag)
      : QObject(chip), ctx_(ctx), ab_(ab), chip_(chip), tag_(std::move(tag)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != chip_) return QObject::eventFilter(watched, event);
    // Null for events that are not mouse events; only the mouse cases below dereference it.
    auto* mouse = dynamic_cast<QMouseEvent*>(event);
    switch (event->type()) {
      case QEvent::MouseButtonPress:
        if (mouse->button() == Qt::LeftButton) {
          held_ = false;
          pressedAt_ = mouse->globalPosition().toPoint();
          // The timer callback checks this token before it touches any member, in case the filter
          // is gone by then.
          LifetimeToken alive = lifetime_.token();
          timer_ = ctx_.timers().singleShot(kTagChipLongPress, [this, alive] {
            if (alive.expired()) return;
            // Tells the coming release that this press has already been answered by the menu.
            held_ = true;
            showTagChipMenu(ctx_, ab_, tag_, pressedAt_, chip_);
          });
        }
        break;
      case QEvent::MouseMove:
        // Dropping the timer calls the long press off, and moving back onto the chip does not
        // start it again. Movement within the chip leaves it running.
        if (timer_ && !chip_->rect().contains(mouse->position().toPoint())) timer_.reset();
        break;
      case QEvent::MouseButtonRelease:
        if (mouse->button() == Qt::LeftButton) {
          // A release before the time is up drops the timer with held_ still false, so the event
          // passes on and the chip gets its ordinary click.
          timer_.reset();
          // Reads and clears the flag in one step, so the next release is judged afresh.
          if (std::exchange(held_, false)) {
            // The menu answered the press: the chip's own click is not run.
            if (auto* button = qobject_cast<QAbstractButton*>(chip_)) button->setDown(false);
            // Swallowing the release keeps the button from emitting clicked. As the button does
            // not see it, the pressed look had to be cleared by hand above.
            return true;
          }
        }
        break;
      default:
        break;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  ShellContext& ctx_;
  models::AbModel& ab_;
  QWidget* chip_;
  std::string tag_;
  QPoint pressedAt_;
  bool held_ = false;
  std::unique_ptr<UiTimer> timer_;
  Lifetime lifetime_;
};

}  // namespace

// Call this once per chip: a second call would add another connection and another filter, and one
// request would open two menus.
void attachTagChipMenu(ShellContext& ctx, models::AbModel& ab, QWidget* chip, const std::string& tag) {
  chip->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(chip, &QWidget::customContextMenuRequested, chip, [&ctx, &ab, chip, tag](const QPoint& pos) {
    // The request's position is in the chip's own coordinates, while popup expects global ones.
    showTagChipMenu(ctx, ab, tag, chip->mapToGlobal(pos), chip);
  });
  chip->installEventFilter(new TagChipLongPress(ctx, ab, chip, tag));
}

// The future yields the chosen ARGB value as a non-negative number, or no value when the dialog is
// cancelled.
Future<std::int64_t> tagColorPickerDialog(ShellContext& ctx, std::int64_t initial) {
  // The choice both pages edit. The callbacks share ownership, since they run after this function
  // has returned.
  auto current = std::make_shared<std::uint32_t>(static_cast<std::uint32_t>(initial));
  return ctx.globalFFI().dialogManager().show<std::int64_t>(
      [&ctx, current](Manager::SetState, Manager::Close<std::int64_t> close, QWidget*) -> QWidget* {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        auto* tabs = new QTabWidget;
        tabs->setObjectName("tagColorTabs");

        auto* primary = new QWidget;
        auto* grid = new QGridLayout(primary);
        grid->setSpacing(8);
        std::vector<QPointer<QPushButton>> swatches;
        for (std::size_t i = 0; i < std::size(kPrimaryColors); ++i) {
          auto* swatch = new QPushButton;
          swatch->setObjectName(QStringLiteral("tagColor-%1").arg(kPrimaryColors[i], 8, 16, QLatin1Char('0')));
          swatch->setFixedSize(28, 28);
          swatch->setStyleSheet(swatchCss(kPrimaryColors[i], kPrimaryColors[i] == *current));
          swatch->setCursor(Qt::PointingHandCursor);
          // Seven to a row: index 9 lands in row 1, column 2, and the 19 colours fill rows of 7, 7
          // and 5.
          grid->addWidget(swatch, static_cast<int>(i / 7), static_cast<int>(i % 7));
          swatches.emplace_back(swatch);
        }
        tabs->addTab(primary, q(translate(ctx, "Primary Color")));

        auto* wheel = new QColorDialog(QColor::fromRgba(*current));
        wheel->setObjectName("tagColorHsv");
        // Turns the colour dialog from a window of its own into a plain widget that can sit in a
        // tab.
        wheel->setWindowFlags(Qt::Widget);
        // The surrounding dialog has its own Cancel and OK, and a native colour dialog could not
        // be embedded as a page.
        wheel->setOptions(QColorDialog::NoButtons | QColorDialog::DontUseNativeDialog);
        tabs->addTab(wheel, q(translate(ctx, "HSV Color")));
        column->addWidget(tabs);

        // Restyles all swatches from the shared colour, so *current must be set before the call.
        // The QPointers let it skip swatches already deleted.
        auto mark = [current, swatches] {
          for (std::size_t i = 0; i < swatches.size(); ++i)
            if (swatches[i]) swatches[i]->setStyleSheet(swatchCss(kPrimaryColors[i], kPrimaryColors[i] == *current));
        };
        for (std::size_t i = 0; i < swatches.size(); ++i) {
          const std::uint32_t argb = kPrimaryColors[i];
          QObject::connect(swatches[i], &QPushButton::clicked, content, [current, mark, wheel, argb] {
            *current = argb;
            // Unblocked, setCurrentColor would emit currentColorChanged and run the handler below,
            // writing the wheel's value back over the choice just made.
            const QSignalBlocker quiet(wheel);
            wheel->setCurrentColor(QColor::fromRgba(argb));
            mark();
          });
        }
        // A wheel colour frames a swatch only when it equals that preset exactly, alpha included;
        // otherwise no swatch is framed.
        QObject::connect(wheel, &QColorDialog::currentColorChanged, content, [current, mark](const QColor& c) {
          *current = c.rgba();
          mark();
        });

        CustomAlertDialogParams p;
        p.content = content;
        p.contentMaxWidth = 560;
        auto* cancel = outlinedButton(ctx, "Cancel", [close] { close(std::nullopt); }, DialogIcon::close);
        cancel->setObjectName("tagColorCancel");
        // The colour is read when OK is clicked, not when the button is built, so it is the last
        // one picked on either page.
        auto* ok = filledButton(ctx, "OK", [close, current] { close(static_cast<std::int64_t>(*current)); }, DialogIcon::check);
        ok->setObjectName("tagColorOk");
        p.actions = {cancel, ok};
        // Dismissing the dialog gives the same empty result as the Cancel button, so callers have
        // one case to handle.
        p.onCancel = [close] { close(std::nullopt); };
        return new CustomAlertDialog(ctx, std::move(p));
      },
      true);
}

}  // namespace tarnwick::app
