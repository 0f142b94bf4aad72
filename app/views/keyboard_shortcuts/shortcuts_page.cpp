/*
 * Builds the keyboard-shortcut settings as Qt widgets and carries each edit back to the stored
 * configuration. KeyboardShortcutsPageBody lays out its rows in rebuild(); a click on a row's
 * button starts a coroutine that reads the stored JSON, changes its bindings and passes it to
 * writeJson(), which writes it and rebuilds the rows. No copy of the configuration is kept between
 * those steps. A dialog or a write can outlast the page, so the coroutines take a lifetime token
 * before they wait and consult it before they touch the page again. DesktopKeyboardShortcutsPage
 * puts a title bar around the body.
 */
#include "app/shell/images.h"
#include "app/views/keyboard_shortcuts/shortcuts_page.h"

#include <QCheckBox>
#include <QColor>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/common.h"
#include "app/shell/ffi.h"
#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/dialog_button.h"
#include "app/shell/widgets/dialog_parts.h"
#include "app/views/keyboard_shortcuts/display.h"
#include "app/views/keyboard_shortcuts/recording_dialog.h"
#include "app/models/shortcut_actions.h"
#include "app/models/shortcut_utils.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/models/shortcut_model.h"
#include "app/shell/widget_helpers.h"
#include "app/shell/text_helpers.h"

namespace tarnwick::app {

namespace {
using text_helpers::q;
using widget_helpers::hexArgb;

// Action rows directly under a group are indented by one step (16), those inside a subgroup by two
// (32); the subgroup's heading sits at one.
constexpr int kIndentStep = 16;


// A widget cannot be less than one pixel high, so a thinner rule is drawn one pixel high at about
// half opacity instead: 0.5 with 0xFF112233 gives a 1 px line in 0x80112233, whatever alpha the
// colour had. From 1 upwards the thickness is cut to whole pixels and the colour is used as it is.
QFrame* rule(double thickness, Argb colour) {
  auto* line = new QFrame;
  line->setFixedHeight(thickness < 1 ? 1 : static_cast<int>(thickness));
  line->setStyleSheet(QString("background-color: %1; border: none;")
                          .arg(hexArgb(thickness < 1 ? (colour & 0x00FFFFFFu) | 0x80000000u : colour)));
  return line;
}

// The title keeps its natural width; the rule has the only stretch factor and so fills the rest of
// the row.
QWidget* heading(const QString& title, const QString& style, int indent, double ruleThickness, Argb ruleColour) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(indent, 12, 0, 4);
  auto* label = new QLabel(title);
  label->setStyleSheet(style);
  layout->addWidget(label);
  layout->addWidget(rule(ruleThickness, ruleColour), 1, Qt::AlignVCenter);
  return row;
}

// The key becomes the object name, by which a button can be found in the widget tree. The fixed
// width of 28 is also the gap that actionRow() leaves where a button is absent, so the two numbers
// must change together.
QToolButton* iconButton(ShellContext& ctx, const QString& key, const std::string& icon, const QString& tooltip) {
  auto* b = new QToolButton;
  b->setObjectName(key);
  setAssetIcon(ctx, b, icon, 18);
  b->setToolTip(tooltip);
  b->setAutoRaise(true);
  b->setFixedSize(28, 28);
  return b;
}

}  // namespace

// ---- KeyboardShortcutsPageBody

KeyboardShortcutsPageBody::KeyboardShortcutsPageBody(ShellContext& ctx, KeyboardShortcutsPageBodyOptions options,
                                                     QWidget* parent)
    : QWidget(parent), ctx_(ctx), options_(std::move(options)), header_(options_.header) {
  // header_ is initialised from options_, not from the moved-from parameter; that works because
  // options_ is declared before it in the class.
  setObjectName("KeyboardShortcutsPageBody");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  scroll->setObjectName("KeyboardShortcutsPageBodyScroll");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroll);
  content_ = new QWidget;
  content_->setObjectName("KeyboardShortcutsPageBodyContent");
  content_->setAttribute(Qt::WA_StyledBackground);
  const auto& theme = ctx.theme().current();
  content_->setStyleSheet(QString("#KeyboardShortcutsPageBodyContent { background-color: %1; } QToolButton { color: %2; }")
                              .arg(hexArgb(theme.scaffoldBackground), hexArgb(theme.bodyMedium.color)));
  // rebuild() casts content_->layout() to QVBoxLayout without a check, so a layout of exactly this
  // type has to be installed before the first call.
  new QVBoxLayout(content_);
  scroll->setWidget(content_);
  rebuild();
}

// Empties the column and fills it again from the stored configuration and the current theme. The
// header belongs to every build, so it is left alive and only put back in first place; all other
// widgets are made anew. Callers must not keep pointers to rows across this call.
void KeyboardShortcutsPageBody::rebuild() {
  auto* layout = static_cast<QVBoxLayout*>(content_->layout());
  while (auto* item = layout->takeAt(0)) {
    if (auto* w = item->widget(); w && w != header_) {
      // Out of the tree at once: the new rows are the only ones to find.
      w->hide();
      // Without a parent the row is no longer found through the page, while deleteLater() leaves
      // the object alive until the event loop runs. A rebuild can follow from a click on a button
      // in one of these very rows, which must not vanish under its own signal.
      w->setParent(nullptr);
      w->deleteLater();
    }
    // takeAt() hands over the layout item, which has to be freed here. Deleting the item does not
    // delete its widget, so the header survives this.
    delete item;
  }
  const auto& theme = ctx_.theme().current();
  // header_ is a QPointer and reads as null once the widget has been destroyed elsewhere; the
  // build then goes on without a header.
  if (header_) layout->addWidget(header_);
  const bool enabled = models::ShortcutModel::isEnabled(ctx_);
  if (options_.showEnableToggles) {
    // Shared by both switches: starts the given write and rebuilds afterwards, so that the
    // pass-through switch and the action rows appear or disappear with the enabled state.
    auto change = [this](QCoro::Task<CoreWritten> (*write)(ShellContext&, bool), ShellContext* ctx, bool v) {
      // The inner lambda captures nothing and takes what it needs as parameters, because those are
      // copied into the coroutine frame. Captures would live in the lambda object, which is gone
      // when change returns while the write may still be waiting.
      auto run = [](KeyboardShortcutsPageBody* self, QCoro::Task<CoreWritten> task) -> QCoro::Task<void> {
        co_await guarded(self->lifetime_.token(), std::move(task));
        self->rebuild();
      };
      // The returned task is dropped on purpose: a QCoro::Task starts at once and runs on without
      // an awaiter.
      run(this, write(*ctx, v));
    };
    layout->addWidget(switchRow("shortcutsEnable", "Enable keyboard shortcuts in remote session", enabled,
                                [change, ctx = &ctx_](bool v) { change(&models::ShortcutModel::setEnabled, ctx, v); }));
    if (enabled)
      layout->addWidget(switchRow("shortcutsPassThrough", "Pass-through to remote", models::ShortcutModel::isPassThrough(ctx_),
                                  [change, ctx = &ctx_](bool v) { change(&models::ShortcutModel::setPassThrough, ctx, v); }));
  }
  auto* description = new QLabel(q(translate(ctx_, "shortcut-page-description")));
  description->setObjectName("shortcutPageDescription");
  description->setWordWrap(true);
  // Quieter than the rows, in an ink that still reads on the page's ground.
  description->setStyleSheet(QString("color: %1;").arg(hexArgb(quietTextColor(theme))));
  layout->addWidget(description);

  // While shortcuts are disabled the page ends with the description, and no action row exists at
  // all.
  if (enabled) {
    for (const auto& group : filterKeyboardShortcutActionGroupsForPlatform(models::ShortcutModel::currentPlatformCapabilities())) {
      layout->addWidget(heading(q(translate(ctx_, group.title)), QString("color: %1; font-weight: 600;").arg(hexArgb(theme.primary)),
                                0, 1, theme.hintColor));
      for (const auto& child : group.children) {
        // A child is either a single action or a subgroup with entries of its own. std::get below
        // throws for anything else, so a further kind of child needs its own branch here.
        if (const auto* entry = std::get_if<KeyboardShortcutActionEntry>(&child)) {
          layout->addWidget(actionRow(entry->actionId, entry->label, kIndentStep));
          continue;
        }
        const auto& sub = std::get<KeyboardShortcutActionSubgroup>(child);
        layout->addWidget(heading(q(translate(ctx_, sub.title)), QString("color: %1; font-weight: 500;").arg(hexArgb(quietTextColor(theme))),
                                  kIndentStep, 0.5, theme.hintColor));
        for (const auto& e : sub.entries) layout->addWidget(actionRow(e.actionId, e.label, 2 * kIndentStep));
      }
    }
  }
  // Takes up the spare height, so that a short list stays at the top instead of spreading out.
  layout->addStretch(1);
}

QWidget* KeyboardShortcutsPageBody::switchRow(const char* key, const std::string& label, bool value,
                                              std::function<void(bool)> onChanged) {
  auto* box = dialogCheckBox(ctx_, label, value, std::move(onChanged));
  box->setObjectName(key);
  return box;
}

// Builds one row whose parts carry the action id in their object names, such as
// shortcutEdit_close_tab. An action without a binding shows a dash in the quieter ink and gets no
// clear button.
QWidget* KeyboardShortcutsPageBody::actionRow(const std::string& actionId, const std::string& label, int indent) {
  const auto& theme = ctx_.theme().current();
  const auto binding = ShortcutDisplay::formatFor(ctx_, actionId, /*requireEnabled=*/false);
  auto* row = new QWidget;
  row->setObjectName(q("shortcutRow_" + actionId));
  auto* labelText = new QLabel(q(translate(ctx_, label)));
  labelText->setObjectName(q("shortcutLabel_" + actionId));
  auto* bindingText = new QLabel(q(binding ? *binding : std::string("\u2014")));
  bindingText->setObjectName(q("shortcutBinding_" + actionId));
  bindingText->setStyleSheet(binding ? QString("font-family: Consolas, monospace;")
                                     : QString("font-family: Consolas, monospace; color: %1;").arg(hexArgb(quietTextColor(theme))));
  auto* edit = iconButton(ctx_, q("shortcutEdit_" + actionId), "edit",
                          q(options_.editButtonTooltip ? *options_.editButtonTooltip : translate(ctx_, "Edit")));
  // The id is captured by value, since the parameter is only a reference and the click comes long
  // after this call. The same holds for the clear button below.
  connect(edit, &QToolButton::clicked, this, bindToLifetime(lifetime_.token(), [this, actionId](bool) { onEdit(actionId); }));
  QToolButton* clear = nullptr;
  if (binding) {
    clear = iconButton(ctx_, q("shortcutClear_" + actionId), "close", q(translate(ctx_, "Clear")));
    connect(clear, &QToolButton::clicked, this, bindToLifetime(lifetime_.token(), [this, actionId](bool) { onClear(actionId); }));
  }
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(0);
  buttons->addWidget(edit);
  if (clear) {
    buttons->addWidget(clear);
  } else {
    // As wide as an icon button; with the spacing at 0 this keeps the edit buttons of bound and
    // unbound actions in one vertical line.
    buttons->addSpacing(28);  // the clear button's place stays free
  }
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(indent, 2, 0, 2);
  // Compact rows share the width between label and binding in the ratio 5 to 4; otherwise the
  // binding stands below its label.
  if (options_.compact) {
    layout->addWidget(labelText, 5);
    layout->addWidget(bindingText, 4);
  } else {
    auto* texts = new QVBoxLayout;
    texts->addWidget(labelText);
    texts->addWidget(bindingText);
    layout->addLayout(texts, 1);
  }
  layout->addLayout(buttons);
  return row;
}

// Searches the unfiltered catalogue, so that an action which gets no row on this platform but
// still holds a stored binding can be named in the recording dialog.
std::string KeyboardShortcutsPageBody::labelFor(const std::string& actionId) {
  for (const auto& e : allActionEntries(kKeyboardShortcutActionGroups))
    if (e.actionId == actionId) return translate(ctx_, e.label);
  return actionId;
}

// Text that is empty, does not parse or is not an object gives the default object. In a usable
// object only absent or null members are filled in and everything else stays: {"mine":1} becomes
// mine 1, bindings [] and enabled false. Callers can therefore index both members directly.
base::Json shortcutsPageObjectOfOption(const std::string& stored) {
  base::Json object;
  if (!stored.empty())
    if (auto decoded = base::parseStrict(stored)) object = std::move(*decoded);
  if (!object.is_object()) return base::Json{{"enabled", false}, {"bindings", base::Json::array()}};
  if (!object.contains("bindings") || object["bindings"].is_null()) object["bindings"] = base::Json::array();
  if (!object.contains("enabled") || object["enabled"].is_null()) object["enabled"] = false;
  return object;
}

base::Json KeyboardShortcutsPageBody::readJson() {
  auto text = ctx_.core().mainGetLocalOption(models::ShortcutSettings::kOptionKey);
  return shortcutsPageObjectOfOption(text ? *text : std::string());
}

// The last step of every change to the bindings. The rows are rebuilt whether or not the write
// succeeded, so they show what is stored rather than what was asked for.
QCoro::Task<CoreWritten> KeyboardShortcutsPageBody::writeJson(base::Json object) {
  // Answers its awaiter even when the page went meanwhile.
  const LifetimeToken alive = lifetime_.token();
  auto& settings = models::ShortcutSettings::of(ctx_);
  auto written = co_await settings.write(std::move(object));
  // After the wait `this` may be gone; only the local token may be asked before a member is used.
  if (alive.alive()) rebuild();
  co_return written;
}

// Drops every binding of actionId, and of clearActionId when given, then appends the new one at
// the end. With close_tab, toggle_chat and reset_canvas stored, binding toggle_mute in place of
// toggle_chat leaves close_tab, reset_canvas, toggle_mute. Without a new binding it only removes.
// The object is read here, not when a dialog opened, so changes stored in between are kept.
QCoro::Task<CoreWritten> KeyboardShortcutsPageBody::setBinding(std::string actionId, std::optional<base::Json> binding,
                                                               std::optional<std::string> clearActionId) {
  base::Json object = readJson();
  base::Json kept = base::Json::array();
  for (auto& b : shortcutBindingMapsFrom(object["bindings"])) {
    const auto action = b["action"].get<std::string>();
    if (action == actionId || (clearActionId && action == *clearActionId)) continue;
    kept.push_back(std::move(b));
  }
  if (binding) kept.push_back(std::move(*binding));
  object["bindings"] = std::move(kept);
  co_return co_await writeJson(std::move(object));
}

QCoro::Task<CoreWritten> KeyboardShortcutsPageBody::onEdit(std::string actionId) {
  // Answers its awaiter even when the page went meanwhile.
  const LifetimeToken alive = lifetime_.token();
  const base::Json object = readJson();
  // object is const, so this lookup cannot add a missing member; it relies on readJson() having
  // filled in "bindings".
  auto bindings = shortcutBindingMapsFrom(object["bindings"]);
  const std::string label = labelFor(actionId);
  // The dialog is shown by the window's dialog manager and can outlive the page; a name asked for
  // after that falls back to the plain id.
  auto labels = [this, alive](const std::string& id) { return alive.alive() ? labelFor(id) : id; };
  auto dialog = showRecordingDialog(ctx_, actionId, label, labels, std::move(bindings));
  auto result = co_await dialog;
  // Has to come before setBinding(), which uses members of the page. Here and when the dialog
  // closed without a result, nothing is written and the answer carries no error.
  if (alive.expired()) co_return CoreWritten{};
  if (!result) co_return CoreWritten{};
  co_return co_await setBinding(actionId, std::move(result->binding), result->displacedActionId);
}

// Setting no binding removes all bindings of the action, not just the one shown in its row.
QCoro::Task<CoreWritten> KeyboardShortcutsPageBody::onClear(std::string actionId) {
  co_return co_await setBinding(std::move(actionId), std::nullopt);
}

QCoro::Task<CoreWritten> KeyboardShortcutsPageBody::resetToDefaultsWithConfirm() {
  // Answers its awaiter even when the page went meanwhile.
  const LifetimeToken alive = lifetime_.token();
  // Kept as a local reference, because ctx_ is a member and cannot be read once the page is gone.
  ShellContext& ctx = ctx_;
  // Buttons, submit and cancel all end in the same close callback: true to go ahead, false to
  // leave things as they are.
  OverlayDialogManager::Builder<bool> builder = [&ctx](OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close,
                                                       QWidget*) -> QWidget* {
    CustomAlertDialogParams p;
    p.title = dialogTitle(ctx, "Reset to defaults");
    p.content = dialogText(q(translate(ctx, "shortcut-reset-confirm-tip")));
    auto* cancel = dialogButton(ctx, "Cancel", [close] { close(false); }, outlineButtonOptions());
    cancel->setObjectName("shortcutResetCancel");
    auto* ok = dialogButton(ctx, "OK", [close] { close(true); });
    ok->setObjectName("shortcutResetOk");
    p.actions = {cancel, ok};
    p.onSubmit = [close] { close(true); };
    p.onCancel = [close] { close(false); };
    return new CustomAlertDialog(ctx, std::move(p));
  };
  auto confirmed = co_await ctx.globalFFI().dialogManager().show<bool>(std::move(builder));
  // Closing the dialog without an answer counts as a refusal. The lifetime check comes first
  // because readJson() below uses the page.
  if (alive.expired() || !confirmed || !*confirmed) co_return CoreWritten{};
  // Read after the confirmation, and only "bindings" is replaced below, so the enabled state and
  // members unknown to the page pass through untouched.
  base::Json object = readJson();
  auto& settings = models::ShortcutSettings::of(ctx);
  auto defaults = settings.core().mainGetDefaultKeyboardShortcuts();
  if (!defaults) co_return std::unexpected(defaults.error());
  // The defaults are a list, so the parser's demand for an object is lifted. Any failure up to
  // here returns before the write and leaves the stored bindings unchanged.
  auto decoded = base::parseStrict(*defaults, {.requireObject = false});
  if (!decoded) co_return std::unexpected("the core's default shortcuts are not JSON: " + decoded.error().message);
  if (!decoded->is_array()) co_return std::unexpected(std::string("the core's default shortcuts are not a list"));
  base::Json bindings = base::Json::array();
  // Defaults for actions this platform does not offer are dropped, as they would have no row to
  // edit or clear them.
  for (auto& b : filterDefaultBindingsForPlatform(*decoded, models::ShortcutModel::currentPlatformCapabilities()))
    bindings.push_back(std::move(b));
  object["bindings"] = std::move(bindings);
  co_return co_await writeJson(std::move(object));
}

// ---- DesktopKeyboardShortcutsPage

DesktopKeyboardShortcutsPage::DesktopKeyboardShortcutsPage(ShellContext& ctx, std::function<void()> onBack, QWidget* parent)
    : QWidget(parent) {
  setObjectName("DesktopKeyboardShortcutsPage");
  // The page paints the theme's background itself, wherever it is placed.
  const auto& theme = ctx.theme().current();
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QString("#DesktopKeyboardShortcutsPage { background-color: %1; } "
                        "#DesktopKeyboardShortcutsPage QLabel, #DesktopKeyboardShortcutsPage QToolButton, "
                        "#DesktopKeyboardShortcutsPage QCheckBox { color: %2; }")
                    .arg(hexArgb(theme.scaffoldBackground), hexArgb(theme.bodyMedium.color)));
  auto* column = new QVBoxLayout(this);
  auto* bar = new QHBoxLayout;
  // Without a callback there is nothing to go back to, so no arrow is made.
  if (onBack) {
    auto* back = iconButton(ctx, "shortcutsBack", "arrow_back", q(translate(ctx, "Back")));
    connect(back, &QToolButton::clicked, this, [onBack] { onBack(); });
    bar->addWidget(back);
  }
  auto* title = new QLabel(q(translate(ctx, "Keyboard shortcuts")));
  title->setObjectName("shortcutsPageTitle");
  title->setStyleSheet("font-size: 18px; font-weight: 600;");
  bar->addWidget(title, 1);
  auto* reset = new QPushButton(q(translate(ctx, "Reset to defaults")));
  reset->setObjectName("shortcutsResetToDefaults");
  // The button draws on the accent ground in both themes: its icon takes the accent's ink.
  setAssetIcon(ctx, reset, "restore", 16, 0xFFFFFFFFu);
  reset->setFlat(true);
  bar->addWidget(reset);
  column->addLayout(bar);
  // Created without a parent; adding it to the page's layout makes the page its owner.
  body_ = new KeyboardShortcutsPageBody(ctx, {.compact = true, .showEnableToggles = false});
  column->addWidget(body_, 1);
  connect(reset, &QPushButton::clicked, this, [this] {
    // The task is not awaited and runs on by itself; it ends in a rebuild of the body when the
    // reset was confirmed and written.
    if (body_) body_->resetToDefaultsWithConfirm();
  });
}

// ---- ShortcutsConfigureRow

ShortcutsConfigureRow::ShortcutsConfigureRow(ShellContext& ctx, std::function<void()> push, QWidget* parent)
    : QWidget(parent), push_(std::move(push)) {
  setObjectName("shortcutsConfigureRow");
  setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout(this);
  row->addWidget(new QLabel(q(translate(ctx, "Configure shortcuts..."))), 1);
  row->addWidget(assetIconLabel(ctx, "chevron_right", 18));
}

void ShortcutsConfigureRow::mouseReleaseEvent(QMouseEvent* event) {
  // Qt delivers the release to the widget that took the press even when the pointer has since left
  // it, so the position is checked: dragging off the row before letting go cancels the tap.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && push_) push_();
  QWidget::mouseReleaseEvent(event);
}

}  // namespace tarnwick::app
