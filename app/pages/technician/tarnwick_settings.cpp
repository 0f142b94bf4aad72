/*
 * Builds the settings dialog: a column of tab buttons beside a stack of pages for general, file
 * and invite settings, plus an admin page when asked for. Buttons and pages are created in the
 * same order and tied together only by their index, which select() uses to switch page, checked
 * state and icon colour together. The Mac key mappings are read from the local options before the
 * general page is built, and that page shows them without letting them be changed. The admin page
 * opens the host rollouts through a replaceable callback.
 */
#include "app/pages/technician/tarnwick_settings.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/shell/ffi.h"
#include "app/shell/own_texts.h"
#include "app/shell/shell_context.h"
#include "app/shell/images.h"
#include "app/shell/theme.h"
#include "app/shell/themed_icon.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/dialog_icons.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/pages/home/home_icons.h"
#include "app/pages/admin/tarnwick_host_rollouts.h"
#include "app/pages/admin/tarnwick_invites.h"
#include "app/pages/technician/tarnwick_plain_dialog.h"

namespace tarnwick::app {
namespace {

using Manager = OverlayDialogManager;

constexpr int kTabIconSize = 18;

QLabel* tabHeading(const QString& text) {
  auto* l = new QLabel(text);
  QFont f = l->font();
  f.setPixelSize(18);
  f.setBold(true);
  l->setFont(f);
  return l;
}

QLabel* tabLabel(const QString& text, bool small = false) {
  auto* l = new QLabel(text);
  l->setWordWrap(true);
  if (small) {
    QFont f = l->font();
    f.setPixelSize(12);
    l->setFont(f);
  }
  return l;
}

// A tab entry's icon, tinted when painted: in the text ink, in the highlighted-text ink while the
// entry is the chosen one (it sits on the highlight then).
QIcon settingsTabIcon(const char* asset, bool chosen) {
  return themedAssetIcon(asset, IconInk::of(chosen ? QPalette::HighlightedText : QPalette::WindowText));
}

}  // namespace

// Each entry holds the name used in option keys and object names, the label shown, and the mapping
// used when nothing valid is saved. The order matters: the settings widget stores its mappings by
// position in this list.
const std::vector<MacKey>& macKeys() {
  static const std::vector<MacKey> keys = {
      {"function", "Function (Fn)", "fn"},
      {"control", "Control (⌃)", "control"},
      {"option", "Option (⌥)", "alt"},
      {"command", "Command (⌘)", "control"},
  };
  return keys;
}

// Accepts only known values, so anything else saved under the key is ignored. "fn" is valid for
// the function key alone. The separate Command option is read only when Command has no valid
// mapping of its own: with nothing saved, "Y" there gives "windows", otherwise the fallback
// "control" applies.
std::string savedMacMapping(ShellCore& core, const std::string& key, const std::string& fallback) {
  const std::string value = core.mainGetLocalOption("tarnwick-mac-" + key + "-key").value_or("");
  if (value == "control" || value == "windows" || value == "alt" || value == "shift") return value;
  if (key == "function" && value == "fn") return value;
  if (key == "command" && core.mainGetLocalOption("tarnwick-cmd-windows-key").value_or("") == "Y") return "windows";
  return fallback;
}

// An unknown mapping is returned as it is, so it stays visible instead of turning into an empty
// label.
std::string macMappingLabel(const std::string& mapping) {
  if (mapping == "control") return "Control";
  if (mapping == "windows") return "Windows key";
  if (mapping == "alt") return "Alt";
  if (mapping == "shift") return "Shift";
  if (mapping == "fn") return "Fn";
  return mapping;
}

TarnwickSettings::TarnwickSettings(ShellContext& ctx, std::shared_ptr<TarnwickApi> api, bool admin, Options options, QWidget* parent)
    : QWidget(parent), _ctx(ctx), _api(std::move(api)), _options(std::move(options)) {
  setObjectName("tarnwick-settings");
  setFixedSize(780, 430);
  // A caller may supply its own way to open the rollouts; this is the default. It holds ctx by
  // reference, so the context must outlive the widget.
  if (!_options.openRollouts)
    _options.openRollouts = [&ctx](std::shared_ptr<TarnwickApi> a) { showTarnwickHostRollouts(ctx, std::move(a)); };
  // Has to run before generalPage(), which reads _mapping by the index of each key.
  for (const auto& key : macKeys()) _mapping.push_back(savedMacMapping(ctx.core(), key.name, key.fallback));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  auto* side = new QWidget;
  side->setFixedWidth(150);
  auto* entries = new QVBoxLayout(side);
  entries->setContentsMargins(0, 0, 0, 0);
  _pages = new QStackedWidget;
  struct Tab {
    const char* label;
    const char* asset;
    const char* key;
  };
  std::vector<Tab> tabs = {{"General", homeIconAsset(HomeIcon::settings), "settings-tab-general"},
                           {"File", dialogIconAsset(DialogIcon::folder), "settings-tab-file"},
                           {"Invite Links", dialogIconAsset(DialogIcon::link), "settings-tab-invites"}};
  // The admin entry and, below, its page are added under the same condition and both last, so
  // button and page indexes stay equal. A new tab needs its button and its page at the same
  // position.
  if (admin) tabs.push_back({"Admin", dialogIconAsset(DialogIcon::adminShield), "settings-tab-admin"});
  _pages->addWidget(generalPage());
  // Kept in a member so that select() can recognise this page and give it the focus.
  _file = new TarnwickFileSettings(ctx, _options.file);
  _pages->addWidget(_file);
  _pages->addWidget(new TarnwickInviteHistory(ctx, _api));
  if (admin) _pages->addWidget(adminPage());
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    auto* entry = new QPushButton(QString(" ") + tabs[i].label);
    // The asset name is stored on the button because select() builds the icon anew with each
    // change of tab, when this local list is gone.
    entry->setProperty("tabIcon", QString::fromLatin1(tabs[i].asset));
    entry->setIconSize(QSize(kTabIconSize, kTabIconSize));
    entry->setObjectName(tabs[i].key);
    entry->setCheckable(true);
    entry->setFlat(true);
    // Only the chosen entry is filled; the others sit flat on the dialog in its text colour (the
    // dialog's own sheet would fill every button).
    entry->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 8px 10px; border-radius: 6px; border: none;"
                                        " background: transparent; color: palette(window-text); }"
                                        "QPushButton:checked { background: palette(highlight); color: palette(highlighted-text); }"));
    const int index = static_cast<int>(i);
    QObject::connect(entry, &QPushButton::clicked, this, [this, index] { select(index); });
    entries->addWidget(entry);
    _entries.push_back(entry);
  }
  entries->addStretch(1);
  row->addWidget(side);
  row->addWidget(_pages, 1);
  // Comes last, since it touches all the pages and buttons. It also gives the entries their first
  // icons, which the loop does not set.
  select(0);
}

void TarnwickSettings::select(int tab) {
  // An index outside the tabs changes nothing, which also protects the vector access below.
  if (tab < 0 || tab >= tabCount()) return;
  _selected = tab;
  _pages->setCurrentIndex(tab);
  // A page with a text field opens with the keyboard in it.
  if (_pages->currentWidget() == _file) _file->takeFocus();
  for (int i = 0; i < tabCount(); ++i) {
    QPushButton* entry = _entries[static_cast<std::size_t>(i)];
    // Set on every entry, the clicked one included: a checkable button toggles itself on a click,
    // so a click on the chosen tab would otherwise leave it unchecked.
    entry->setChecked(i == tab);
    // The chosen entry sits on the highlight colour and needs the other ink, so both the old and
    // the new entry get a fresh icon.
    entry->setIcon(settingsTabIcon(entry->property("tabIcon").toString().toLatin1().constData(), i == tab));
  }
}

QWidget* TarnwickSettings::generalPage() {
  auto* page = new QWidget;
  page->setObjectName("settings-general");
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(16, 8, 16, 8);
  column->setSpacing(10);
  column->addWidget(tabHeading("General"));
  column->addWidget(tabLabel("Mac keyboard mapping is available in the Mac Viewer."));
  const auto& keys = macKeys();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto* line = new QHBoxLayout;
    auto* label = new QLabel(QString::fromStdString(keys[i].label));
    label->setMinimumWidth(140);
    line->addWidget(label);
    line->addWidget(assetIconLabel(_ctx, "arrow_forward", 16));
    auto* box = new QComboBox;
    box->setObjectName(QString::fromStdString("mac-key-" + keys[i].name));
    // These values must cover whatever savedMacMapping can return for the key, or findData below
    // finds nothing and the box shows no choice. That is why "fn" is added for the function key,
    // whose fallback it is.
    std::vector<std::string> choices = {"control", "windows", "alt", "shift"};
    if (keys[i].name == "function") choices.insert(choices.begin(), "fn");
    for (const auto& c : choices) box->addItem(QString::fromStdString(macMappingLabel(c)), QString::fromStdString(c));
    // Looked up by the stored value, not by the label, so the wording of the labels can change
    // freely.
    box->setCurrentIndex(box->findData(QString::fromStdString(_mapping[i])));
    // Shown for information: this viewer keeps the saved mapping as it is.
    box->setEnabled(false);
    line->addWidget(box);
    line->addStretch(1);
    column->addLayout(line);
  }
  column->addWidget(tabLabel("Tap Command on its own to send the Windows key. Hold it with another key or a click to use the mapping above."));
  column->addWidget(tabLabel("Fn keeps your Mac’s function-key behaviour. It does not switch the remote PC’s hardware Fn lock.", true));
  column->addStretch(1);
  return page;
}

QWidget* TarnwickSettings::adminPage() {
  auto* page = new QWidget;
  page->setObjectName("settings-admin");
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(16, 8, 16, 8);
  column->setSpacing(10);
  column->addWidget(tabHeading("Admin"));
  column->addWidget(tabLabel("Update Hosts across your fleet, by group, or individually. Updates run one at a time and continue "
                            "with the remaining Hosts if one fails."));
  auto* update = new QPushButton("Update Hosts");
  update->setObjectName("settings-update-hosts");
  setAssetIcon(_ctx, update, "refresh", 16, _ctx.theme().current().elevatedButton.foreground);
  // The callback is read at the time of the click and receives the same API client as the other
  // pages.
  QObject::connect(update, &QPushButton::clicked, this, [this] {
    if (_options.openRollouts) _options.openRollouts(_api);
  });
  column->addWidget(update, 0, Qt::AlignLeft);
  column->addStretch(1);
  return page;
}

// Shows the settings in the shared dialog manager. The builder keeps its own copies of the client
// and the options, while ctx is held by reference and must stay valid as long as the dialog can be
// built.
Future<bool> showTarnwickSettings(ShellContext& ctx, std::shared_ptr<TarnwickApi> api, bool admin, TarnwickSettings::Options options) {
  return ctx.globalFFI().dialogManager().show<bool>(
      [&ctx, api, admin, options](Manager::SetState, Manager::Close<bool> close, QWidget*) -> QWidget* {
        CustomAlertDialogParams p;
        p.title = plainTitle(ctx, "Settings");
        p.content = new TarnwickSettings(ctx, api, admin, options);
        // Matches the fixed width of the settings widget; a smaller limit would not leave room for
        // it.
        p.contentMaxWidth = 780;
        auto* ok = plainFilledButton(ctx, "OK", [close] { close(true); });
        ok->setObjectName("settings-ok");
        p.actions = {ok};
        // Cancelling gives the same result as OK, so a caller learns only that the dialog has
        // closed, not how.
        p.onCancel = [close] { close(true); };
        return withOwnTexts(new CustomAlertDialog(ctx, std::move(p)));
      },
      true);
}

}  // namespace tarnwick::app
