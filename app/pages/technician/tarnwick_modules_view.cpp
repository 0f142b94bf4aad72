// The modules dialog's layout: the title, the module choice, the Dunmere panel (overview
// or settings view), the sync lines and the button row, drawn anew from the state on
// every change. The form's fields are made once and moved into every new drawing.
#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/ffi.h"
#include "app/shell/own_texts.h"
#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/dialog_icons.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/pages/technician/tarnwick_dunmere_texts.h"
#include "app/pages/technician/tarnwick_fleet.h"
#include "app/pages/technician/tarnwick_folder_picker.h"
#include "app/pages/technician/tarnwick_modules.h"
#include "app/pages/technician/tarnwick_plain_dialog.h"
#include "app/shell/text_helpers.h"

#ifndef TARNWICK_ENTRAPASS_DOWNLOADS_URL
// Used when the build sets no address of its own; the same holds for the next default.
#define TARNWICK_ENTRAPASS_DOWNLOADS_URL "https://kantech.example/technician-resources/entrapass-downloads"
#endif
#ifndef TARNWICK_DUNMERE_ADMIN_URL
#define TARNWICK_DUNMERE_ADMIN_URL "https://admin.tarnwick.example/modules/dunmere"
#endif

namespace tarnwick::app {

namespace {
using text_helpers::q;

constexpr std::uint32_t kModuleGreen = 0xFF2E7D32u;
constexpr std::uint32_t kAmber700 = 0xFFFFA000u;
// Sets the width of the side list and also the width its names are cut to, so both follow one
// value.
constexpr int kModulesListWidth = 160;
constexpr int kModulesItemPadding = 8;


// The key becomes the object name by which the label can be found; without one the name stays
// unset.
QLabel* modulesLabel(const std::string& text, const char* key = nullptr, bool wrap = true) {
  auto* l = new QLabel(q(text));
  l->setWordWrap(wrap);
  if (key) l->setObjectName(key);
  return l;
}

// The size comes from a style sheet here, whereas heading() sets it through the font.
QLabel* small(const std::string& text, const char* key = nullptr) {
  auto* l = modulesLabel(text, key);
  l->setStyleSheet("font-size: 12px;");
  return l;
}

QLabel* heading(const std::string& text, int size = 14) {
  auto* l = modulesLabel(text);
  QFont f = l->font();
  f.setBold(true);
  f.setPixelSize(size);
  l->setFont(f);
  return l;
}

// Makes a button look like an underlined link. Hover, focus and pressed share one rule, so the
// look does not change under the mouse; only the disabled state has a colour of its own.
QPushButton* linkButton(const std::string& text, const char* key, std::uint32_t color, std::function<void()> onTap) {
  auto* b = new QPushButton(q(text));
  b->setObjectName(key);
  b->setFlat(true);
  b->setCursor(Qt::PointingHandCursor);
  b->setStyleSheet(QString("QPushButton, QPushButton:hover, QPushButton:focus, QPushButton:pressed { color: %1; background: "
                           "transparent; border: none; text-align: left; padding: 2px 0; text-decoration: underline; }"
                           "QPushButton:disabled { color: palette(mid); }")
                       .arg(widget_helpers::cssRgba(color)));
  // The button is also the context of the connection, so the callback goes away together with it.
  QObject::connect(b, &QPushButton::clicked, b, [onTap = std::move(onTap)] { onTap(); });
  return b;
}

// A framed box; a tint fills it lightly.
QFrame* surface(std::uint32_t border, std::optional<std::uint32_t> tint = std::nullopt) {
  // The name is part of the style rule below. QLabel is a QFrame too, so without the name the
  // labels inside would get the border as well.
  auto* f = new QFrame;
  f->setObjectName("surface");
  // The tint is split into its red, green and blue bytes and drawn at a tenth of full strength.
  // kModuleGreen gives 46, 125 and 50.
  const QString fill = tint ? QString("rgba(%1,%2,%3,0.10)").arg((*tint >> 16) & 255).arg((*tint >> 8) & 255).arg(*tint & 255)
                            : QString("transparent");
  f->setStyleSheet(QString("QFrame#surface { border: 1px solid %1; border-radius: 8px; background: %2; }").arg(widget_helpers::cssRgba(border), fill));
  return f;
}

// A label over a value.
QWidget* metricBox(const std::string& name, const std::string& value, const char* key, const std::string& tooltip = {}) {
  // The key names the value label rather than the box, so a lookup by that name reaches the figure
  // itself.
  auto* w = new QWidget;
  auto* column = new QVBoxLayout(w);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  column->addWidget(small(name));
  auto* v = heading(value, 15);
  v->setObjectName(key);
  if (!tooltip.empty()) v->setToolTip(q(tooltip));
  column->addWidget(v);
  return w;
}

// The cast to unsigned char is needed because toupper() is undefined for negative values, which
// bytes outside ASCII can have where char is signed.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}


}  // namespace

// The dialog's size in a window of `host`'s size: 32 pixels in from each side, between its
// preferred bounds, and never wider or taller than the window (less a small margin).
QSize modulesFrameSize(const QWidget* host) {
  // A host of 1100 by 760, also assumed without a host, gives 1036 by 696. A host 400 wide gives
  // 384, because the preferred 420 yields to the window less 16. The floors of 280 and 240 are
  // applied last and therefore win in a very small window.
  const int hostWidth = host ? host->width() : 1100, hostHeight = host ? host->height() : 760;
  const int width = std::min(1280, std::max(std::min(420, hostWidth - 16), hostWidth - 64));
  const int height = std::min(900, std::max(std::min(360, hostHeight - 16), hostHeight - 64));
  return {std::max(width, 280), std::max(height, 240)};
}

// The dialog's body; it owns nothing of the state but the drawing.
class ModulesView : public QWidget {
 public:
  // Sets up two holders, the body that stretches and the row of actions below it. They stay for
  // the life of the view, and rebuild() replaces what is inside them. The first drawing is left to
  // the caller.
  ModulesView(std::shared_ptr<TarnwickModulesState> state, int width, int height)
      : state_(std::move(state)), width_(width) {
    setObjectName("modules-dialog");
    setFixedSize(width, height);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    body_ = new QWidget;
    column->addWidget(body_, 1);
    actions_ = new QWidget;
    column->addWidget(actions_);
    std::weak_ptr<TarnwickModulesState> weak = state_;
    // Connected once here and not per drawing, as the field outlives the drawings and would
    // otherwise collect connections. textEdited reports typing only, so texts set by code do not
    // cancel a search.
    if (state_->folderField)
      QObject::connect(state_->folderField, &QLineEdit::textEdited, this, [weak] {
        if (auto s = weak.lock()) s->folderEdited();
      });
  }
  // Runs before QWidget's destructor deletes the children, so the form's fields are back with the
  // keeper and survive the view.
  ~ModulesView() override { park(); }

  void rebuild();
  // Draws the body again at a new size (the window was resized).
  void fit(int width, int height) {
    // An unchanged size needs no new drawing.
    if (width == width_ && height == this->height()) return;
    // The layouts choose their columns by width_, so it has to be set before rebuild().
    width_ = width;
    setFixedSize(width, height);
    rebuild();
  }

 private:
  // Asks for the current theme each time, so the next drawing picks up a theme change.
  ThemeData look() const { return state_->context().theme().current(); }
  std::uint32_t ink() const { return look().bodyMedium.color; }
  std::uint32_t border() const { return look().brightness == Brightness::dark ? 0x33FFFFFFu : 0x22000000u; }
  // Lists the form's fields for park() and for restoring the focus. A pointer may be empty, so
  // both test each one before use.
  std::vector<QPointer<QLineEdit>> fields() const {
    std::vector<QPointer<QLineEdit>> all = {state_->minutesField, state_->folderField, state_->overdueField};
    for (const auto& [k, f] : state_->retentionFields) all.push_back(f);
    return all;
  }
  // The fields go back to the keeper before a drawing is let go.
  void park() {
    // Without a keeper there is nowhere to move the fields, and they stay where they are.
    if (!state_->keeper()) return;
    for (auto& f : fields())
      if (f) f->setParent(state_->keeper());
  }
  // Prepares a field for the new drawing; the caller's addWidget() then moves it out of the
  // keeper. setParent() hides a widget, hence the show(). The pointer is used without a test, so
  // the field must exist.
  QLineEdit* place(QPointer<QLineEdit> field, bool enabled) {
    field->setEnabled(enabled);
    field->show();
    return field;
  }
  QWidget* content();
  QWidget* dunmerePanel(const base::Json& m);
  QWidget* overview(const base::Json& m, const TarnwickModulesState::Panel& p);
  QWidget* settings(const base::Json& m, const TarnwickModulesState::Panel& p);
  QWidget* locationSection(const base::Json& m, const TarnwickModulesState::Panel& p);
  QWidget* backupTable(const base::Json& m);
  void syncLines(QVBoxLayout* column, const base::Json& m);
  void buttons();
  // Amber stands for a panel that needs attention, green for the rest; the headline box and the
  // location line share this choice.
  std::uint32_t statusColor(const TarnwickModulesState::Panel& p) const { return p.attention ? kAmber700 : kModuleGreen; }

  // The view shares ownership of the state, while the state reaches the view through a guarded
  // pointer in its changed callback, so the two do not keep each other alive.
  std::shared_ptr<TarnwickModulesState> state_;
  int width_;
  QWidget* body_;
  QWidget* actions_;
};

// Draws the whole dialog body from the state. The fields are rescued first, then the old widgets
// and layouts go, then the body and the buttons are built and the focus returns. Values shown must
// therefore live in the state or in the kept fields, since nothing else lasts from one drawing to
// the next.
void ModulesView::rebuild() {
  // Remembered before the fields are moved, because changing the parent takes the focus away from
  // them.
  QWidget* focused = QApplication::focusWidget();
  // Must come before the holders are emptied: a field still inside the old drawing would be
  // deleted along with it.
  park();
  for (QWidget* holder : {body_, actions_}) {
    for (QWidget* w : holder->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      // A rebuild often starts in the click handler of one of these widgets, so deleting at once
      // would destroy the sender during its own signal. deleteLater() waits for the event loop;
      // hiding and detaching take the widget out of view meanwhile.
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    // A widget keeps its first layout, so the old one has to go before a new one can be installed.
    // On the first drawing this deletes a null pointer, which does nothing.
    delete holder->layout();
  }
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto& s = *state_;
  // A range of 0 to 0 makes the bar run without a measure. A download does not show it, although
  // busy may be set as well.
  if (s.busy && !s.downloading) {
    auto* bar = new QProgressBar;
    bar->setObjectName("modules-busy");
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumHeight(4);
    column->addWidget(bar);
  }
  if (s.error) column->addWidget(errorLine(s.context(), q(*s.error), "modules-error"));
  const auto list = s.modules();
  // Above this width content() shows the side list; at or below it the drop-down takes over, if
  // there is more than one module and the dialog is not the settings-only form.
  const bool wide = width_ > kWideModulesDialog;
  if (!s.inputs().settingsOnly && list.size() > 1 && !wide) {
    auto* choice = new QComboBox;
    choice->setObjectName("modules-choice");
    // The id travels as item data, so the choice does not depend on names being unique.
    for (const auto& m : list) choice->addItem(q(dunmere_json::text(m, "name")), q(dunmere_json::text(m, "id")));
    // findData() gives -1 when the selected id is not in the list; the box then keeps its default
    // entry.
    const int at = choice->findData(q(s.selectedId.value_or("")));
    if (at >= 0) choice->setCurrentIndex(at);
    choice->setEnabled(!s.busy);
    std::weak_ptr<TarnwickModulesState> weak = state_;
    // activated is sent for the user's choice only, so setting the index above does not select a
    // module again.
    QObject::connect(choice, &QComboBox::activated, choice, [weak, choice](int index) {
      auto st = weak.lock();
      if (!st) return;
      // The record is looked up anew by its id, as the modules may have been refreshed since the
      // box was filled. An id that is gone selects nothing.
      const std::string id = choice->itemData(index).toString().toStdString();
      for (const auto& m : st->modules())
        if (dunmere_json::text(m, "id") == id) {
          st->select(m);
          if (st->changed) st->changed();
          return;
        }
    });
    column->addWidget(choice);
  }
  column->addWidget(content(), 1);
  // The sync lines describe Dunmere, so the dynamic-DNS module goes without them.
  if (auto m = s.current(); m && s.selectedId != "ddns-vexmoor") syncLines(column, *m);
  buttons();
  // Only the kept fields can regain the focus, since they are the same objects as before. Other
  // focused widgets were replaced, and the old pointer is merely compared, not used.
  if (focused)
    for (auto& f : fields())
      if (f == focused) f->setFocus();
}

// Places the module list, if the dialog is wide enough, beside a scrolling panel for the current
// module. The panel depends on the selection: a loading line, the dynamic-DNS panel or the Dunmere
// panel.
QWidget* ModulesView::content() {
  auto& s = *state_;
  auto* area = new QWidget;
  auto* row = new QHBoxLayout(area);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  std::weak_ptr<TarnwickModulesState> weak = state_;
  if (width_ > kWideModulesDialog) {
    auto* side = new QWidget;
    side->setObjectName("modules-list");
    side->setFixedWidth(kModulesListWidth);
    auto* items = new QVBoxLayout(side);
    items->setContentsMargins(0, 0, 0, 0);
    for (const auto& m : s.modules()) {
      const std::string id = dunmere_json::text(m, "id");
      auto* item = new QPushButton;
      item->setObjectName(q("module-" + id));
      item->setFlat(true);
      const bool picked = s.selectedId == id;
      // A name longer than the list is cut with an ellipsis; the whole name is its tooltip.
      const QString name = q(dunmere_json::text(m, "name"));
      // Measured with the face the item is drawn in, as bold text is wider. The room for a name is
      // 160 less twice 8 and 4 more, which is 140 pixels.
      QFont face = item->font();
      face.setBold(picked);
      item->setText(QFontMetrics(face).elidedText(name, Qt::ElideRight, kModulesListWidth - 2 * kModulesItemPadding - 4));
      if (item->text() != name) item->setToolTip(name);
      // The picked item is filled with the theme's secondary colour, whose alpha byte is masked
      // out and replaced by 0x2E, about 18 percent. The first arg() call fills places 1 to 3 and
      // the second fills place 4.
      item->setStyleSheet(QString("QPushButton, QPushButton:hover, QPushButton:focus, QPushButton:pressed { text-align: left; "
                                  "padding: 6px %4px; border: none; border-radius: 6px; color: %1; background: %2; %3 }")
                              .arg(widget_helpers::cssRgba(ink()),
                                   picked ? widget_helpers::cssRgba((look().secondary & 0x00FFFFFFu) | 0x2E000000u) : QStringLiteral("transparent"),
                                   picked ? "font-weight: bold;" : "")
                              .arg(kModulesItemPadding));
      QObject::connect(item, &QPushButton::clicked, item, [weak, id] {
        auto st = weak.lock();
        // The items stay enabled while the dialog is busy, so the click itself has to be ignored
        // then.
        if (!st || st->busy) return;
        for (const auto& mm : st->modules())
          if (dunmere_json::text(mm, "id") == id) {
            st->select(mm);
            if (st->changed) st->changed();
            return;
          }
      });
      items->addWidget(item);
    }
    items->addStretch(1);
    row->addWidget(side);
  }
  QWidget* panel = nullptr;
  auto m = s.current();
  // There is no current module before the first successful load, so this line stands in for the
  // panel.
  if (!m) {
    panel = modulesLabel("Loading modules…", "modules-loading");
  } else if (s.selectedId == "ddns-vexmoor") {
    // inputs() is constant but the panel takes a changeable reference, hence the copy. It ends
    // with this block, so a panel that needs the callbacks later must keep its own copy.
    auto callbacks = s.inputs().callbacks;
    panel = s.inputs().ddnsPanel ? s.inputs().ddnsPanel(*m, callbacks) : heading(dunmere_json::text(*m, "name"));
  } else {
    panel = dunmerePanel(*m);
  }
  auto* scroll = new QScrollArea;
  scroll->setObjectName("modules-panel");
  // Lets the panel grow to the width of the scroll area, so wrapped texts use the room there is.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // The rule reaches the viewport and the panel inside it, so the dialog's own background shows
  // through.
  scroll->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
  scroll->setWidget(panel);
  row->addWidget(scroll, 1);
  return area;
}

// Builds the Dunmere panel: a header with the switch, notices about the Host's version, then the
// overview or the settings. With the module switched off, the header and notices are all that is
// drawn.
QWidget* ModulesView::dunmerePanel(const base::Json& m) {
  auto& s = *state_;
  const ThemeData theme = look();
  auto* w = new QWidget;
  auto* column = new QVBoxLayout(w);
  column->setContentsMargins(0, 0, 8, 0);
  column->setSpacing(10);
  // Only an explicit false counts as unsupported. A missing or non-boolean value lets the panel
  // appear.
  if (const base::Json* supported = dunmere_json::member(m, "supported"); supported && supported->is_boolean() && !supported->get<bool>()) {
    column->addWidget(modulesLabel("Dunmere is not available on this operating system.", "dunmere-unsupported"));
    column->addStretch(1);
    return w;
  }
  std::weak_ptr<TarnwickModulesState> weak = state_;
  const auto& cb = s.inputs().callbacks;
  auto* header = new QHBoxLayout;
  if (s.inputs().settingsOnly) {
    auto* back = new QToolButton;
    back->setObjectName("dunmere-back");
    back->setAutoRaise(true);
    back->setArrowType(Qt::LeftArrow);
    back->setToolTip("Back to overview");
    // Closes without a result, so the opener can tell going back from a save.
    QObject::connect(back, &QToolButton::clicked, back, [weak] {
      if (auto st = weak.lock(); st && st->close) st->close(std::nullopt);
    });
    header->addWidget(back);
  }
  header->addWidget(heading("Dunmere Cloud Backups", 17), 1);
  if (!s.inputs().settingsOnly) {
    auto* toggle = new QCheckBox(s.enabled ? "Enabled" : "Disabled");
    toggle->setObjectName("dunmere-enabled");
    toggle->setChecked(s.enabled);
    toggle->setEnabled(!s.busy && static_cast<bool>(cb.dunmereSettings));
    // clicked comes from the user alone, so drawing the box with its stored value does not call
    // setEnabled().
    QObject::connect(toggle, &QCheckBox::clicked, toggle, [weak](bool on) {
      if (auto st = weak.lock()) st->setEnabled(on);
    });
    header->addWidget(toggle);
    // The settings are reachable only from an enabled overview and only if there is a callback to
    // change them.
    if (s.enabled && !s.settingsView && cb.dunmereSettings) {
      auto* open = plainOutlinedButton(s.context(), "Settings", [weak] {
        if (auto st = weak.lock()) st->openSettings();
      });
      open->setObjectName("dunmere-settings");
      open->setEnabled(!s.busy);
      header->addWidget(open);
    }
  }
  column->addLayout(header);
  if (jsonFalse(m, "compatible")) {
    const std::string host = dunmere_json::text(m, "hostVersion").empty() ? "version unknown" : dunmere_json::text(m, "hostVersion");
    const std::string needed = dunmere_json::text(m, "minimumHostVersion").empty() ? "0.3.9" : dunmere_json::text(m, "minimumHostVersion");
    column->addWidget(errorLine(s.context(), q("Host " + host + " is too old. Dunmere requires version " + needed + " or later."),
                                "dunmere-too-old"));
  }
  // Offered for each of the three shortcomings, also when the Host is compatible but cannot browse
  // folders or run interactive actions. In that case the link appears without the error line
  // above.
  if (jsonFalse(m, "compatible") || jsonFalse(m, "folderBrowsingSupported") || jsonFalse(m, "interactiveSupported")) {
    auto* update = linkButton("Update Host", "dunmere-update-host", theme.primary, [weak] {
      if (auto st = weak.lock()) st->updateHost();
    });
    update->setEnabled(!s.busy && static_cast<bool>(cb.hostUpdate));
    column->addWidget(update, 0, Qt::AlignLeft);
  }
  // Worked out once and handed on, so the headline, colours and texts of this drawing rest on the
  // same facts.
  const auto p = s.panel(m);
  if (s.enabled && !s.settingsView) column->addWidget(overview(m, p));
  if (s.enabled && s.settingsView) column->addWidget(settings(m, p));
  column->addStretch(1);
  return w;
}

// Draws the status overview from top to bottom: the backup headline, the check times, the SE start
// state, the counts, the table of cloud backups and the outside links.
QWidget* ModulesView::overview(const base::Json& m, const TarnwickModulesState::Panel& p) {
  auto& s = *state_;
  const ThemeData theme = look();
  std::weak_ptr<TarnwickModulesState> weak = state_;
  auto* w = new QWidget;
  w->setObjectName("dunmere-overview");
  auto* column = new QVBoxLayout(w);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);

  const std::uint32_t tone = statusColor(p);
  auto* box = surface(tone, tone);
  auto* boxColumn = new QVBoxLayout(box);
  boxColumn->setContentsMargins(14, 12, 14, 12);
  auto* headline = new QHBoxLayout;
  auto* icon = new QLabel;
  icon->setPixmap(dialogIconPixmap(p.attention ? DialogIcon::warning : DialogIcon::checkCircle, tone, 22));
  headline->addWidget(icon);
  // The first matching case gives the title, so a search report outranks a failure and a failure
  // outranks the plain findings. The order matches the one in discoveryText(), which supplies the
  // text underneath.
  std::string title;
  if (p.view) title = p.view->title;
  else if (p.failed) title = "Backup check failed";
  else if (p.dateWarning) title = "Backup date needs attention";
  else if (p.waiting) title = "Waiting for backup to finish";
  else if (p.hasBackups) title = "Backups located";
  else if (p.located) title = "Backup folder located";
  else if (dunmere_json::isTrue(p.source, "configurationPending")) title = "Checking backup folder";
  else title = "Backup search not confirmed";
  auto* headlineText = heading(title, 15);
  headlineText->setObjectName("dunmere-headline");
  headlineText->setStyleSheet(QString("color: %1;").arg(widget_helpers::cssRgba(tone)));
  headline->addWidget(headlineText, 1);
  boxColumn->addLayout(headline);
  boxColumn->addWidget(modulesLabel(s.discoveryText(p), "dunmere-discovery-text"));
  // A search report takes over the headline and would hide that the last completed check failed,
  // so the failure is added below in small print.
  if (p.view && dunmere_json::isObject(p.status, "lastBackupCheck") && dunmere_json::text(p.status["lastBackupCheck"], "phase") == "error")
    boxColumn->addWidget(small(dunmereBackupFailureText(p.status["lastBackupCheck"]).value_or("Last completed backup check failed.")));
  // Offered when no folder is known and the check did not fail outright; it leads to the same
  // settings form as the Settings button.
  if (!p.located && !p.failed && s.inputs().callbacks.dunmereSettings) {
    auto* manual = linkButton("Choose a backup folder manually", "dunmere-choose-manually", theme.primary, [weak] {
      if (auto st = weak.lock()) st->openSettings();
    });
    manual->setEnabled(!s.busy);
    boxColumn->addWidget(manual, 0, Qt::AlignLeft);
  }
  column->addWidget(box);

  // Put in capitals, so the comparisons here and the SE section below do not depend on how the
  // Host spells it.
  const std::string edition = upper(dunmere_json::text(p.status, "backupEdition"));
  const std::string version = dunmere_json::text(p.status, "backupVersion");
  std::string entrapass = "Not reported";
  // An edition outside these three is left out: "se" with version 8.1 reads "SE 8.1", an
  // unfamiliar edition just "8.1". Without a version the edition is not shown either.
  if (!version.empty()) entrapass = (edition == "SE" || edition == "CE" || edition == "GE" ? edition + " " : "") + version;
  auto* checks = surface(border());
  auto* checksGrid = new QGridLayout(checks);
  checksGrid->setContentsMargins(14, 12, 14, 12);
  QWidget* cells[] = {metricBox("EntraPass", entrapass, "metric-entrapass", "Version read from the newest local backup."),
                      metricBox("Last check", dunmereLastCheckText(p.status), "metric-last-check"),
                      metricBox("Next check", s.nextCheckText(p.status), "metric-next-check")};
  // With enough width the three cells share one row. Otherwise they go two to a row, so the third,
  // with index 2, lands in row 1, column 0.
  const bool sideBySide = width_ > 460;
  for (int i = 0; i < 3; ++i) checksGrid->addWidget(cells[i], sideBySide ? 0 : i / 2, sideBySide ? i : i % 2);
  column->addWidget(checks);

  // Only an edition reported as SE brings up this box; an unreported one does not.
  if (edition == "SE") {
    static const std::pair<const char*, const char*> states[] = {
        {"running", "Running"},
        {"launch-requested", "Starting"},
        {"no-user-session", "Waiting for user session"},
        {"launch-needs-user", "Open EntraPass"},
        {"installation-unverified", "Could not confirm the SE workstation for automatic start"},
        {"check-failed", "Check failed"},
        {"unsupported", "SE workstation not detected"}};
    // The switched-off setting outranks whatever process state the Host reports. With the setting
    // on, a state missing from the table stays "Not reported".
    std::string value = "Not reported";
    if (!s.autoStartEntraPass) value = "Off";
    else
      for (const auto& [k, v] : states)
        if (dunmere_json::text(p.status, "processState") == k) value = v;
    auto* se = surface(border());
    auto* seColumn = new QVBoxLayout(se);
    seColumn->setContentsMargins(14, 12, 14, 12);
    seColumn->addWidget(metricBox("EntraPass SE automatic start", value, "metric-autostart"));
    seColumn->addWidget(small("Workstation startup is separate from backup and cloud sync status."));
    column->addWidget(se);
  }

  // Counts verified sets only. Two verified sets, one of 100 bytes and one without a size, plus an
  // unverified set of 50 give 2 backups and 100 bytes.
  double cloudBytes = 0;
  int cloudSets = 0;
  if (const base::Json* sets = dunmere_json::member(m, "sets"); sets && sets->is_array())
    for (const auto& set : *sets)
      if (dunmere_json::text(set, "state") == "verified") {
        ++cloudSets;
        cloudBytes += dunmere_json::number(set, "bytes").value_or(0);
      }
  const base::Json* localSets = dunmere_json::member(p.status, "localSets");
  // The count may come as a number or as a string. A dash marks a missing count, which keeps it
  // apart from a real 0.
  const std::string local = localSets && (localSets->is_number() || localSets->is_string())
                                ? (localSets->is_string() ? localSets->get<std::string>() : localSets->dump())
                                : "—";
  // A missing size is handed on as null rather than 0, so dunmereSize() can tell the two apart.
  const base::Json localBytes = p.status.value("localBytes", base::Json());
  std::pair<std::string, std::string> values[] = {{"Local backups", local},
                                                  {"Local storage", dunmereSize(localBytes)},
                                                  {"Cloud backups", std::to_string(cloudSets)},
                                                  {"Cloud storage", dunmereSize(base::Json(cloudBytes))}};
  const char* keys[] = {"metric-local-sets", "metric-local-bytes", "metric-cloud-sets", "metric-cloud-bytes"};
  auto* counts = new QGridLayout;
  counts->setSpacing(10);
  // Four boxes in a row, or two by two: with two to a row, box 3 goes to row 1, column 1.
  const int perRow = width_ >= 600 ? 4 : 2;
  for (int i = 0; i < 4; ++i) {
    auto* cell = surface(border());
    auto* cellColumn = new QVBoxLayout(cell);
    cellColumn->setContentsMargins(14, 10, 14, 10);
    cellColumn->addWidget(metricBox(values[i].first, values[i].second, keys[i]));
    counts->addWidget(cell, i / perRow, i % perRow);
  }
  column->addLayout(counts);
  if (dunmere_json::isTrue(p.status, "stale")) column->addWidget(modulesLabel("Host status is out of date.", "dunmere-stale"));
  column->addWidget(heading("Cloud backups"));
  column->addWidget(backupTable(m));
  const auto& links = s.inputs().links;
  // Holds its own copy of the links, so it does not depend on the state. Without a browser
  // callback or an address a click does nothing.
  auto open = [links](const std::string& address) {
    if (links.openBrowser && !address.empty()) links.openBrowser(QUrl(q(address)));
  };
  column->addWidget(linkButton("Kantech EntraPass Downloads", "dunmere-entrapass-downloads", theme.primary,
                               [open, address = links.entrapassDownloads] { open(address); }),
                    0, Qt::AlignLeft);
  // Without the settings callback nothing can be configured here, so the web admin is offered
  // instead.
  if (!s.inputs().callbacks.dunmereSettings) {
    auto* admin = plainOutlinedButton(s.context(), "Configure in web admin", [open, address = links.webAdmin] { open(address); });
    admin->setObjectName("dunmere-web-admin");
    column->addWidget(admin, 0, Qt::AlignLeft);
  }
  return w;
}

// Lists the sets of every state with size and status, unlike the overview's counts, which take
// verified ones only. The download button appears just for verified sets.
QWidget* ModulesView::backupTable(const base::Json& m) {
  auto& s = *state_;
  std::vector<base::Json> sets;
  if (const base::Json* given = dunmere_json::member(m, "sets"); given && given->is_array())
    for (const auto& set : *given) sets.push_back(set);
  // Sorted by name as text, in descending order: "set-2" comes before "set-10", which comes before
  // "set-1". Sets with equal names keep the order they were given in.
  std::stable_sort(sets.begin(), sets.end(), [](const base::Json& a, const base::Json& b) { return dunmere_json::text(a, "set_name") > dunmere_json::text(b, "set_name"); });
  auto* frame = surface(border());
  frame->setObjectName("surface");
  auto* grid = new QGridLayout(frame);
  grid->setContentsMargins(12, 10, 12, 10);
  grid->setHorizontalSpacing(16);
  if (sets.empty()) {
    auto* none = new QHBoxLayout;
    auto* cloud = new QLabel;
    cloud->setPixmap(dialogIconPixmap(DialogIcon::info, ink(), 20));
    none->addWidget(cloud);
    none->addWidget(modulesLabel("No offsite backups recorded yet.", "dunmere-no-backups"), 1);
    grid->addLayout(none, 0, 0);
    return frame;
  }
  // In a narrow dialog the status column loses its heading and words; the icon remains and its
  // tooltip carries the state.
  const bool roomy = width_ >= 500;
  grid->addWidget(small("Backup"), 0, 0);
  grid->addWidget(small("Size"), 0, 1);
  if (roomy) grid->addWidget(small("Status"), 0, 2);
  grid->setColumnStretch(0, 1);
  std::weak_ptr<TarnwickModulesState> weak = state_;
  int row = 1;
  for (const auto& set : sets) {
    auto* name = new QWidget;
    auto* nameColumn = new QVBoxLayout(name);
    nameColumn->setContentsMargins(0, 0, 0, 0);
    nameColumn->setSpacing(0);
    nameColumn->addWidget(modulesLabel(dunmere_json::text(set, "set_name"), nullptr, false));
    const std::string version = dunmere_json::text(set, "backupVersion");
    const std::string edition = dunmere_json::text(set, "backupEdition");
    // Blank text and the word "unknown" in any spelling are treated alike as a missing version.
    const bool unknown = text_helpers::trimmedText(version).empty() || upper(text_helpers::trimmedText(version)) == "UNKNOWN";
    std::string line = unknown ? "EntraPass v. unknown"
                               : "EntraPass " + (edition == "CE" || edition == "SE" || edition == "GE" ? edition + " " : "") + version;
    nameColumn->addWidget(small(line));
    grid->addWidget(name, row, 0);
    grid->addWidget(modulesLabel(dunmereSize(set.value("bytes", base::Json())), nullptr, false), row, 1);
    const bool verified = dunmere_json::text(set, "state") == "verified";
    const std::string stateText = verified ? "Verified" : dunmere_json::text(set, "state");
    auto* mark = new QWidget;
    auto* markRow = new QHBoxLayout(mark);
    markRow->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel;
    // A state other than verified gets the hourglass in amber, and its raw word is shown as the
    // status.
    icon->setPixmap(dialogIconPixmap(verified ? DialogIcon::checkCircle : DialogIcon::hourglass, verified ? kModuleGreen : kAmber700, 16));
    markRow->addWidget(icon);
    if (roomy) markRow->addWidget(modulesLabel(stateText, nullptr, false));
    mark->setToolTip(q(stateText));
    grid->addWidget(mark, row, 2);
    if (verified && s.inputs().callbacks.downloadBackup) {
      auto* get = new QToolButton;
      get->setObjectName(q("dunmere-download-" + dunmere_json::text(set, "id")));
      get->setAutoRaise(true);
      get->setIcon(get->style()->standardIcon(QStyle::SP_ArrowDown));
      get->setToolTip("Download ZIP");
      get->setEnabled(!s.busy);
      // The record is captured by value, because a refresh may replace the list before the button
      // is clicked.
      QObject::connect(get, &QToolButton::clicked, get, [weak, set] {
        if (auto st = weak.lock()) st->download(set);
      });
      grid->addWidget(get, row, 3);
    }
    ++row;
  }
  return frame;
}

// Draws the folder part of the settings: the mode and retry row, the state of the search, the
// found folders if there are several, and the folder field with Browse. The status line shares the
// colour rule of the overview.
QWidget* ModulesView::locationSection(const base::Json& m, const TarnwickModulesState::Panel& p) {
  auto& s = *state_;
  const auto& cb = s.inputs().callbacks;
  std::weak_ptr<TarnwickModulesState> weak = state_;
  auto* w = new QWidget;
  auto* column = new QVBoxLayout(w);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(heading("Local Backups Location"));
  auto* row = new QHBoxLayout;
  auto* auto_ = new QCheckBox("Auto-detect backups folder");
  auto_->setObjectName("dunmere-auto-detect");
  auto_->setChecked(s.autoDetect);
  auto_->setEnabled(!s.busy && static_cast<bool>(cb.dunmereSettings));
  QObject::connect(auto_, &QCheckBox::clicked, auto_, [weak](bool on) {
    if (auto st = weak.lock()) st->setAutoDetect(on);
  });
  row->addWidget(auto_);
  // The same two conditions under which detect() agrees to start, so the button is not offered
  // where a click would do nothing.
  if (cb.dunmereAction && dunmere_json::isTrue(m, "interactiveSupported")) {
    auto* retry = plainOutlinedButton(s.context(), "Retry detection", [weak] {
      if (auto st = weak.lock()) st->detect();
    });
    retry->setObjectName("dunmere-retry-detection");
    retry->setEnabled(!s.detecting);
    row->addWidget(retry);
  }
  row->addStretch(1);
  column->addLayout(row);
  const auto folders = s.detectedFolders();
  std::string status;
  // A freshly typed folder comes first, as search findings no longer describe it. Then follow the
  // search report, a detected folder and several found folders.
  if (p.selectedLocation) status = "Backup location selected";
  else if (p.view) status = p.view->title;
  else if (p.located) status = "Folder detected";
  else if (!folders.empty())
    status = s.detection && dunmere_json::isTrue(*s.detection, "searchIncomplete") ? "Search incomplete — choose a found folder or retry"
                                                                     : "Multiple backup locations found";
  else status = "Backup search not confirmed";
  auto* statusLine = heading(status, 13);
  statusLine->setObjectName("dunmere-location-status");
  statusLine->setStyleSheet(QString("color: %1;").arg(widget_helpers::cssRgba(statusColor(p))));
  column->addWidget(statusLine);
  if (p.view && !p.selectedLocation) {
    column->addWidget(modulesLabel(p.view->detail, "dunmere-location-detail"));
    // A bar without a measure, since the search reports no share of the work done.
    if (p.view->searching) {
      auto* bar = new QProgressBar;
      bar->setRange(0, 0);
      bar->setTextVisible(false);
      bar->setMaximumHeight(4);
      column->addWidget(bar);
    }
  }
  if (!folders.empty()) {
    column->addWidget(modulesLabel("Choose the folder Dunmere should back up:"));
    int i = 0;
    for (const auto& folder : folders) {
      auto* choice = new QPushButton;
      choice->setObjectName(q("dunmere-found-" + std::to_string(i++)));
      auto* inner = new QVBoxLayout(choice);
      inner->setContentsMargins(10, 6, 10, 6);
      inner->addWidget(modulesLabel(folder, nullptr, false));
      // The result can be read without a test here: detectedFolders() returns entries only when
      // there is one.
      inner->addWidget(small(dunmereDetectedFolderSummary(*s.detection, folder)));
      choice->setMinimumHeight(48);
      // Blocked under the same conditions as in chooseDetectedFolder(), and also without the
      // settings callback.
      choice->setEnabled(!s.busy && !s.detecting && static_cast<bool>(cb.dunmereSettings));
      QObject::connect(choice, &QPushButton::clicked, choice, [weak, folder] {
        if (auto st = weak.lock()) st->chooseDetectedFolder(folder);
      });
      column->addWidget(choice);
    }
  }
  column->addWidget(small("Backup folder"));
  auto* fieldRow = new QHBoxLayout;
  // The folder field is the one kept by the state, so text typed before this drawing is still in
  // it.
  QLineEdit* folder = place(s.folderField, !s.busy && static_cast<bool>(cb.dunmereSettings));
  // In automatic mode detect() fills the field, so it is closed to typing. The placeholder shows
  // the known folder for as long as the field is empty.
  folder->setReadOnly(s.autoDetect);
  const std::string found = dunmere_json::text(p.source, "folder");
  folder->setPlaceholderText(s.autoDetect ? q(found.empty() ? "Not detected yet" : found) : "Enter EntraPass backup folder");
  fieldRow->addWidget(folder, 1);
  auto* browse = plainOutlinedButton(s.context(), "Browse", [weak] {
    if (auto st = weak.lock()) st->browseFolder();
  });
  browse->setObjectName("dunmere-browse");
  // Needs the folder callback and is switched off when the module reports that the Host cannot
  // browse folders.
  browse->setEnabled(!s.busy && static_cast<bool>(cb.remoteFolders) && !jsonFalse(m, "folderBrowsingSupported"));
  fieldRow->addWidget(browse);
  column->addLayout(fieldRow);
  return w;
}

// Draws the settings form around the fields kept by the state. The widgets are made anew each
// time, but the typed values stay in those fields, so a refresh does not lose unsaved entries.
QWidget* ModulesView::settings(const base::Json& m, const TarnwickModulesState::Panel& p) {
  auto& s = *state_;
  const auto& cb = s.inputs().callbacks;
  const bool editable = !s.busy && static_cast<bool>(cb.dunmereSettings);
  std::weak_ptr<TarnwickModulesState> weak = state_;
  auto* w = new QWidget;
  w->setObjectName("dunmere-settings-view");
  auto* column = new QVBoxLayout(w);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addWidget(locationSection(m, p));

  column->addWidget(heading("Backup retention"));
  auto* boxes = new QHBoxLayout;
  for (auto [policy, name] : {std::pair{"localPolicy", "Local"}, std::pair{"remotePolicy", "Cloud"}}) {
    auto* box = surface(border());
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(12, 10, 12, 10);
    grid->addWidget(heading(name, 13), 0, 0, 1, 3);
    int col = 0;
    for (auto [count, caption] : {std::pair{"daily", "Daily"}, std::pair{"weekly", "Weekly"}, std::pair{"monthly", "Monthly"}}) {
      grid->addWidget(small(caption), 1, col);
      // The keys are built as "localPolicy.daily", "remotePolicy.monthly" and so on. All six
      // fields must exist before this view is drawn, because an unknown key would yield an empty
      // pointer, which place() does not accept.
      QLineEdit* field = place(s.retentionFields[std::string(policy) + "." + count], editable);
      field->setMaximumWidth(90);
      grid->addWidget(field, 2, col++);
    }
    boxes->addWidget(box);
  }
  column->addLayout(boxes);
  // Only an explicit true removes this notice, so a missing value counts as deletion being off.
  if (!dunmere_json::isTrue(m, "deletionEnabled")) column->addWidget(small("Preview only — deletion is disabled."));

  // Takes at most 16 serial numbers from the report. Each must be a string that is not blank after
  // trimming and has no more than 128 characters; others are skipped without using up a place.
  std::vector<std::string> serials;
  if (const base::Json* list = dunmere_json::member(p.status, "entrapassSerialNumbers"); list && list->is_array())
    for (const auto& item : *list) {
      if (serials.size() == 16) break;
      if (!item.is_string()) continue;
      const QString trimmed = q(item.get<std::string>()).trimmed();
      // toUcs4() counts whole characters, whereas the length of a QString counts a character
      // outside the basic plane as two.
      if (!trimmed.isEmpty() && trimmed.toUcs4().size() <= 128) serials.push_back(trimmed.toStdString());
    }
  // The singular is for exactly one number; an empty list takes the plural.
  column->addWidget(heading(serials.size() == 1 ? "Kantech registration serial number" : "Kantech registration serial numbers"));
  std::string lines;
  for (const auto& n : serials) lines += (lines.empty() ? "" : "\n") + n;
  auto* numbers = modulesLabel(serials.empty() ? "Not reported" : lines, "dunmere-serials");
  // Lets the numbers be marked with the mouse and copied.
  numbers->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(numbers);
  column->addWidget(
      small("SerialNumber values reported by the installed Kantech software. Multiple component registrations may be present."));

  const std::string edition = upper(dunmere_json::text(p.status, "backupEdition"));
  // Hidden for CE and GE only, so an unreported edition still shows the start option and the check
  // interval. The overview is stricter and wants a reported SE.
  if (edition != "CE" && edition != "GE") {
    column->addWidget(heading("EntraPass SE automatic start"));
    auto* start = new QCheckBox("Start the EntraPass SE workstation if it is not running");
    start->setObjectName("dunmere-auto-start");
    start->setChecked(s.autoStartEntraPass);
    start->setEnabled(editable);
    // Written straight to the state without a new drawing, as the box already shows its new value.
    QObject::connect(start, &QCheckBox::clicked, start, [weak](bool on) {
      if (auto st = weak.lock()) st->autoStartEntraPass = on;
    });
    column->addWidget(start);
    auto* interval = new QHBoxLayout;
    interval->addWidget(modulesLabel("Check interval", nullptr, false));
    QLineEdit* minutes = place(s.minutesField, editable);
    minutes->setMaximumWidth(90);
    interval->addWidget(minutes);
    interval->addWidget(modulesLabel("minutes", nullptr, false));
    interval->addStretch(1);
    column->addLayout(interval);
  }
  if (s.overdueShown) {
    // The stored warning interval is out of range; without this field no save could pass.
    auto* row = new QHBoxLayout;
    row->addWidget(modulesLabel("Backup warning interval", nullptr, false));
    QLineEdit* hours = place(s.overdueField, editable);
    hours->setMaximumWidth(90);
    // toInt() gives 0 for text that is not a number, which falls below 1 and so counts as invalid.
    // 8760 passes, 8761 does not.
    const auto value = hours->text().trimmed().toInt();
    const bool bad = value < 1 || value > 8760;
    // The field outlives this drawing, so a valid value has to clear the red border of an earlier
    // one.
    hours->setStyleSheet(bad ? QString("border: 1px solid %1;").arg(widget_helpers::cssRgba(look().error)) : QString());
    row->addWidget(hours);
    row->addWidget(modulesLabel("hours", nullptr, false));
    row->addStretch(1);
    column->addLayout(row);
    if (bad) column->addWidget(errorLine(s.context(), q(std::string(modules_text::kWarningInterval)), "dunmere-overdue-invalid"));
  }
  return w;
}

// Adds the bar and the texts about syncing below the panel, for an enabled module outside the
// settings view.
void ModulesView::syncLines(QVBoxLayout* column, const base::Json&) {
  auto& s = *state_;
  if (!s.enabled || s.settingsView) return;
  if (s.showSyncProgress()) {
    auto* bar = new QProgressBar;
    bar->setObjectName("dunmere-sync-bar");
    bar->setTextVisible(false);
    bar->setMaximumHeight(6);
    // The bar has 1000 steps, so a fraction of 0.4567 sets it to 456. Without a usable fraction it
    // runs without a measure.
    if (auto f = s.syncFraction()) {
      bar->setRange(0, 1000);
      bar->setValue(static_cast<int>(*f * 1000));
    } else {
      bar->setRange(0, 0);
    }
    column->addWidget(bar);
  }
  column->addWidget(modulesLabel("Sync status: " + s.syncText(), "dunmere-sync-status"));
  // The byte counts go with the bar, so those of a sync that is no longer running are not shown.
  if (auto bytes = s.syncByteText(); bytes && s.showSyncProgress()) column->addWidget(small(*bytes, "dunmere-sync-bytes"));
  // The stored status still holds the old failure until the new sync reports, so this line
  // explains why both appear together.
  if ((s.syncing || s.activityActive()) && dunmere_json::text(s.backupStatus(), "phase") == "error")
    column->addWidget(small("Previous sync failed. A new sync is running."));
}

// Fills the action row, whose former layout rebuild() has already removed. Refresh is present for
// each module; the other buttons depend on the form, the module and the callbacks.
void ModulesView::buttons() {
  auto& s = *state_;
  const auto& cb = s.inputs().callbacks;
  std::weak_ptr<TarnwickModulesState> weak = state_;
  auto* row = new QHBoxLayout(actions_);
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch(1);
  if (s.inputs().settingsOnly) {
    // Ends the settings-only form without a result, just as its back arrow does.
    auto* cancel = plainOutlinedButton(s.context(), "Cancel", [weak] {
      if (auto st = weak.lock(); st && st->close) st->close(std::nullopt);
    });
    cancel->setObjectName("modules-cancel");
    cancel->setEnabled(!s.busy);
    row->addWidget(cancel);
  }
  auto* refresh = plainOutlinedButton(s.context(), "Refresh status", [weak] {
    if (auto st = weak.lock()) st->refreshStatus();
  });
  refresh->setObjectName("modules-refresh");
  refresh->setEnabled(!s.busy);
  row->addWidget(refresh);
  const auto m = s.current();
  const bool dunmere = m && s.selectedId != "ddns-vexmoor";
  if (dunmere && s.enabled && !s.settingsView && cb.dunmereAction && dunmere_json::isTrue(*m, "interactiveSupported")) {
    // An automatic sync of the Host blocks the button as well. Once that activity is stale it no
    // longer counts, and a manual sync can be started.
    const bool running = s.syncing || s.activityActive();
    auto* sync = plainOutlinedButton(s.context(), running ? "Syncing…" : "Sync now", [weak] {
      if (auto st = weak.lock()) st->syncNow();
    });
    sync->setObjectName("dunmere-sync-now");
    sync->setEnabled(!s.busy && !running);
    row->addWidget(sync);
  }
  if (s.selectedId == "dunmere" && cb.dunmereSettings && m) {
    // The stored switch may be a boolean or a number; true and 1 mean on, while 0 or a missing
    // value means off.
    const base::Json site = m->value("site", base::Json());
    const base::Json* stored = site.is_object() ? dunmere_json::member(site, "enabled") : nullptr;
    const bool storedOn = stored && ((stored->is_boolean() && stored->get<bool>()) || (stored->is_number() && stored->get<double>() == 1));
    // In the overview the button appears only when the switch differs from the stored value, so
    // there is something to save. The settings view shows it regardless.
    if (s.settingsView || s.enabled != storedOn) {
      auto* save = plainFilledButton(s.context(), "Save configuration", [weak] {
        if (auto st = weak.lock()) st->save();
      });
      save->setObjectName("dunmere-save");
      // An incompatible Host blocks saving only while the module is on, so it can still be
      // switched off.
      save->setEnabled(!s.busy && !(s.enabled && jsonFalse(*m, "compatible")));
      row->addWidget(save);
    }
  }
}

// Fills in the addresses but not openBrowser; the caller has to set it, or the links do nothing
// when clicked.
TarnwickModulesLinks tarnwickModulesLinks() {
  TarnwickModulesLinks links;
  links.entrapassDownloads = TARNWICK_ENTRAPASS_DOWNLOADS_URL;
  links.webAdmin = TARNWICK_DUNMERE_ADMIN_URL;
  return links;
}

// The dialog's frame at the size the window leaves it, so that the overlay centres it; it
// follows the window when that is resized, so that its close button and actions stay inside.
class ModulesFrame : public CustomAlertDialog {
 public:
  // Takes its size from the host window and watches that window for resizing. The host may be
  // null, in which case the size stays at the default.
  ModulesFrame(ShellContext& ctx, CustomAlertDialogParams params, QWidget* host, ModulesView* view)
      : CustomAlertDialog(ctx, std::move(params)), host_(host), view_(view) {
    size_ = modulesFrameSize(host);
    setFixedSize(size_);
    if (host_) host_->installEventFilter(this);
  }
  ~ModulesFrame() override {
    // The guarded pointer is empty if the window went first, and then there is no filter left to
    // remove.
    if (host_) host_->removeEventFilter(this);
  }
  // Reports the computed size, so a layout or overlay that asks for it gets the same figure as the
  // fixed size.
  QSize sizeHint() const override { return size_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == host_) {
      if (event->type() == QEvent::Resize) fit();
      return false;  // the window's own events are not the dialog's keys
    }
    // Events of other objects go on to the base class, which has handling of its own for them.
    return CustomAlertDialog::eventFilter(watched, event);
  }

 private:
  // Brings frame, view and position in line with the window. The view is made smaller or larger by
  // the same 48 and 150 pixels that were taken off when the dialog opened; a frame of 1036 by 696
  // leaves it 988 by 546.
  void fit() {
    const QSize next = modulesFrameSize(host_);
    if (next == size_) return;
    size_ = next;
    if (view_) view_->fit(next.width() - 48, next.height() - 150);
    setFixedSize(next);
    // A fixed size alone does not move the frame, so it is centred in its parent by hand: 1036 in
    // an overlay of 1100 starts at 32.
    if (QWidget* overlay = parentWidget())
      move((overlay->width() - next.width()) / 2, (overlay->height() - next.height()) / 2);
  }
  // Both pointers are guarded, since the window or the view can be destroyed before the frame.
  QPointer<QWidget> host_;
  QPointer<ModulesView> view_;
  QSize size_;
};

Future<bool> showTarnwickModules(ShellContext& ctx, TarnwickModulesInputs inputs) {
  return showTarnwickModules(ctx, std::make_shared<TarnwickModulesState>(ctx, std::move(inputs)));
}

// Opens the dialog for a given state and ties the two together: the state gets its close and
// changed callbacks while the dialog is built, and both the closing handler and the first load
// follow. Callbacks the caller has already set for the picker or the nested form are kept.
Future<bool> showTarnwickModules(ShellContext& ctx, std::shared_ptr<TarnwickModulesState> state) {
  using Manager = OverlayDialogManager;
  const std::string title = state->inputs().title;
  // The function is stored in the state itself, so it holds the state weakly; a strong pointer
  // would keep the state alive for good. If the state is gone, the picker's future fails.
  if (!state->openPicker) state->openPicker = [&ctx, weak = std::weak_ptr<TarnwickModulesState>(state)]() -> Future<std::string> {
    auto s = weak.lock();
    if (!s) return Future<std::string>::failed("closed");
    return showDunmereFolderPicker(ctx, s->inputs().callbacks.remoteFolders);
  };
  if (!state->openNested) state->openNested = [&ctx](TarnwickModulesInputs nested) { return showTarnwickModules(ctx, std::move(nested)); };
  // The overlay may have no widget yet; modulesFrameSize() then falls back to its default size.
  QWidget* host = ctx.globalFFI().dialogManager().overlayKey().state();
  const QSize frame = modulesFrameSize(host);
  const int width = frame.width(), height = frame.height();
  QPointer<QWidget> hostGuard(host);
  Future<bool> shown = ctx.globalFFI().dialogManager().show<bool>(
      [state, width, height, title, hostGuard, &ctx](Manager::SetState, Manager::Close<bool> close, QWidget*) -> QWidget* {
        state->close = [close](std::optional<bool> result) { close(result); };
        auto* view = new ModulesView(state, width - 48, height - 150);
        QPointer<ModulesView> guard(view);
        // The guard turns a redraw into nothing once the view has been deleted, for example when a
        // late answer arrives during closing.
        state->changed = [guard] {
          if (guard) guard->rebuild();
        };
        auto* titleRow = new QWidget;
        auto* row = new QHBoxLayout(titleRow);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(plainTitle(ctx, "Manage Modules - " + title), 1);
        auto* closeButton = new QToolButton;
        closeButton->setObjectName("modules-close");
        closeButton->setAutoRaise(true);
        closeButton->setIcon(dialogIcon(DialogIcon::close));
        closeButton->setToolTip("Close");
        QObject::connect(closeButton, &QToolButton::clicked, closeButton, [close] { close(std::nullopt); });
        row->addWidget(closeButton);
        CustomAlertDialogParams p;
        p.title = titleRow;
        p.content = view;
        p.contentMaxWidth = width - 48;
        // Cancelling through the frame gives the same empty result as the close button.
        p.onCancel = [close] { close(std::nullopt); };
        // The view is empty until its first drawing, so it is filled before the frame takes it
        // over.
        view->rebuild();
        return withOwnTexts(new ModulesFrame(ctx, std::move(p), hostGuard.data(), view));
      },
      false, true);
  // Runs when the dialog completes, in whichever way. Disposing ends the state's activity, and
  // clearing changed cuts its link to the view. The captured pointer keeps the state alive until
  // then.
  shown.then([state] {
    state->dispose();
    state->changed = nullptr;
  });
  // Started last, so the handler that disposes of the state is in place before loading begins.
  state->initState();
  return shown;
}

// Waits for the dialog to close and drops its result. The context is used by reference while the
// dialog is open, so it must outlive this task.
QCoro::Task<void> openTarnwickModules(ShellContext* ctx, TarnwickModulesInputs inputs) {
  if (!ctx) co_return;
  Future<bool> closed = showTarnwickModules(*ctx, std::move(inputs));
  co_await closed;
}

}  // namespace tarnwick::app

// The defaults above are this file's own: the sources batched after it define their own or none.
#undef TARNWICK_DUNMERE_ADMIN_URL
#undef TARNWICK_ENTRAPASS_DOWNLOADS_URL
