/*
 * Shows one table per group, with computers down and users across, and turns ticks in its boxes
 * into a list of pending changes that a single Save sends. load() fetches the groups and their
 * revision, checks the shape of the reply, and has buildGroups() make the cards. After that the
 * table models keep the names and ids but ask the editor for the state of a box, so change()
 * records a difference and rebuild() brings buttons and cells up to date. The loading, saving and
 * failed flags decide what may be edited, saved or closed. The widgets must exist before load()
 * starts, because its result goes straight into them.
 */
#include "app/pages/admin/tarnwick_manage_users.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include "app/pages/technician/tarnwick_fleet.h"
#include "app/shell/own_texts.h"
#include "app/shell/text_helpers.h"
#include "app/shell/widget_helpers.h"

namespace tarnwick::app {
namespace {
using text_helpers::q;
using widget_helpers::wrapped;
using widget_helpers::hexRgb;

// The theme's text ink at `alpha` (0-255): shades, lines and quieter texts that stay readable on
// the window's ground in either theme (the window keeps its theme for its life).
QString inkAt(const ThemeData& theme, unsigned alpha) {
  // The colour's own alpha byte is cleared before the new one is put in the top byte, so ink
  // 0xFF1A1A1A at 0x59 becomes 0x591A1A1A.
  return widget_helpers::cssRgba((theme.bodyMedium.color & 0x00FFFFFFu) | (alpha << 24));
}
// Alpha values for inkAt(), out of 255: 0xB3 is about 70 %, 0x59 about 35 %, 0x0F about 6 %, 0x24
// about 14 % and 0x33 exactly 20 %.
constexpr unsigned kQuietText = 0xB3, kLine = 0x59, kRowShade = 0x0F, kHeaderShade = 0x24, kCornerShade = 0x33;

// Compares JSON values with their types, so the string "7" does not match the number 7. Anything
// that is not an array, such as the null used for a missing field, contains nothing.
bool contains(const base::Json& list, const base::Json& value) {
  return list.is_array() && std::find(list.begin(), list.end(), value) != list.end();
}

// User 'u1' and computer 'c9' give "u1:c9". The group is not part of the key, so a pair that
// appears in the tables of two groups shares one pending change.
std::string pairKey(const base::Json& user, const base::Json& computer) {
  return adminText(user, "id") + ":" + adminText(computer, "id");
}

// Must pass before the reply is used: the table model indexes "users" and "computers" of a
// constant JSON object, where a missing key is undefined behaviour rather than an empty value.
bool accessShape(const base::Json& reply) {
  if (!reply.is_object() || !reply.contains("groups") || !reply["groups"].is_array() || !reply.contains("revision") ||
      !reply["revision"].is_string())
    return false;
  // One malformed group rejects the whole reply, so no partial list of groups is ever shown.
  for (const auto& g : reply["groups"])
    if (!g.is_object() || !g.contains("users") || !g["users"].is_array() || !g.contains("computers") || !g["computers"].is_array())
      return false;
  return true;
}

// Wheel turns inside a table move only that table, never the list of groups around it.
// Installed on the table itself: a turn that the table's scrolling did not use (its end
// is reached) comes to it on the way to its parents, and stops here.
class KeepWheel final : public QObject {
 public:
  using QObject::QObject;

 protected:
  // Both steps are needed to end the wheel's way upwards: Qt goes on to the parent widget unless
  // the event is accepted and the filter reports it as handled.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Wheel) return false;
    event->accept();
    return true;
  }
};

// The grid spans its frame: room beyond the users' columns goes to them in equal parts.
class FitColumns final : public QObject {
 public:
  // Being a child of the table, the filter is deleted with it, so the plain table pointer does not
  // outlive its target.
  FitColumns(QTableView* table, int users) : QObject(table), _table(table), _users(users) {}

 protected:
  // Recomputes the column width at each resize of the table. The test for users also guards the
  // division below. Returning false lets the table handle the resize itself as well.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize && _users > 0) {
      // The frame's width: the table and the frame's one-pixel border on either side.
      const int frameWidth = _table->width() + 2;
      // The same sum as in accessTableContentWidth(), so the spare width is zero, never negative,
      // once the columns fill the frame. With a frame of 1000 and 3 users the natural width is 204
      // + 492 + 14 = 710, which leaves 290 to share.
      const int natural = kAccessFirstColumn + kAccessUserColumn * _users + 14;
      const int spare = accessTableContentWidth(frameWidth, _users) - natural;
      // Whole-pixel division: 290 spare pixels for 3 users add 96 to each column, making 260, and
      // the last 2 pixels stay unused.
      _table->horizontalHeader()->setDefaultSectionSize(kAccessUserColumn + spare / _users);
    }
    return false;
  }

 private:
  QTableView* _table;
  int _users;
};

// The table frame and its strip take the primary colour while the pointer is over them.
class HoverFrame final : public QFrame {
 public:
  // The theme is copied, and the first paint gives the strip its quiet colour before the pointer
  // has ever entered.
  HoverFrame(const ThemeData& theme, QLabel* strip) : _theme(theme), _strip(strip) { paint(false); }

 protected:
  void enterEvent(QEnterEvent*) override { paint(true); }
  void leaveEvent(QEvent*) override { paint(false); }

 private:
  void paint(bool hovered) {
    const QString colour = hovered ? hexRgb(_theme.primary) : inkAt(_theme, kLine);
    setStyleSheet(QStringLiteral("HoverFrame { border: 1px solid %1; border-radius: 8px; }").arg(colour));
    if (_strip) _strip->setStyleSheet(QStringLiteral("font-size: 11px; color: %1;").arg(hovered ? hexRgb(_theme.primary) : inkAt(_theme, kQuietText)));
  }
  ThemeData _theme;
  // The strip belongs to the card's layout and not to this frame, so either may be destroyed
  // first; the guarded pointer turns null in that case.
  QPointer<QLabel> _strip;
};

// A centred box in every cell.
class CenteredBox final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Draws the box by hand and does not call the base class, whose check indicator would sit at the
  // left edge of the cell instead of its centre.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem o = option;
    initStyleOption(&o, index);
    QStyle* style = o.widget ? o.widget->style() : QApplication::style();
    // The cell's panel goes first, because anything the style paints here would cover a box drawn
    // earlier.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &o, painter, o.widget);
    // Drawn from the view's palette: an enabled box is outlined (filled with the accent when
    // checked), a disabled one is a flat, dimmed square, so that it never reads as an enabled
    // empty box.
    const bool on = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    const bool enabled = index.flags() & Qt::ItemIsEnabled;
    // A disabled cell still shows its tick, only in the palette's disabled colours, so a locked
    // user's existing access remains readable.
    const QPalette::ColorGroup group = enabled ? QPalette::Active : QPalette::Disabled;
    const QPalette& palette = o.palette;
    const int side = 14;
    // The half-pixel offsets put the 13-pixel square on pixel centres. In a cell 164 wide starting
    // at x 0 the centre is 81, so the box runs from 74.5 to 87.5.
    const QRectF box(o.rect.center().x() - side / 2.0 + 0.5, o.rect.center().y() - side / 2.0 + 0.5, side - 1, side - 1);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (on) {
      painter->setPen(Qt::NoPen);
      painter->setBrush(palette.color(group, QPalette::Highlight));
      painter->drawRoundedRect(box, 3, 3);
      QPen tick(palette.color(group, QPalette::HighlightedText), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
      painter->setPen(tick);
      // The tick's points are offsets from the box's top left corner, so they have to be changed
      // together with the side of 14.
      painter->drawPolyline(QPolygonF({box.topLeft() + QPointF(3, 7), box.topLeft() + QPointF(5.5, 9.5),
                                       box.topLeft() + QPointF(10, 4)}));
    } else if (enabled) {
      QColor outline = palette.color(QPalette::Active, QPalette::Text);
      outline.setAlphaF(0.6);
      painter->setPen(QPen(outline, 1.2));
      painter->setBrush(palette.color(QPalette::Active, QPalette::Base));
      painter->drawRoundedRect(box, 3, 3);
    } else {
      painter->setPen(Qt::NoPen);
      painter->setBrush(palette.color(QPalette::Active, QPalette::Button));
      painter->drawRoundedRect(box, 3, 3);
    }
    painter->restore();
  }
  // A release anywhere in an enabled cell toggles it, not just one on the drawn box. The press is
  // reported as handled but changes nothing, and other events are left to the view.
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem&, const QModelIndex& index) override {
    if (!(index.flags() & Qt::ItemIsEnabled)) return false;
    if (event->type() != QEvent::MouseButtonRelease) return event->type() == QEvent::MouseButtonPress;
    const bool on = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    // The model does not store the new state itself; it passes it to the editor, which may drop an
    // earlier change instead of adding one.
    return model->setData(index, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
  }
};

}  // namespace

// Computers down, users across; the cells are the editor's boxes.
class AccessTableModel final : public QAbstractTableModel {
 public:
  // The group is a copy, which fixes the number and order of rows and columns for the model's
  // life. The editor is held by reference and is asked for the state of the boxes.
  AccessTableModel(TarnwickManageUsersState& editor, base::Json group, QObject* parent)
      : QAbstractTableModel(parent), _editor(editor), _group(std::move(group)) {}
  int rowCount(const QModelIndex& = {}) const override { return static_cast<int>(_group["computers"].size()); }
  int columnCount(const QModelIndex& = {}) const override { return static_cast<int>(_group["users"].size()); }
  const base::Json& user(int column) const { return _group["users"][static_cast<std::size_t>(column)]; }
  const base::Json& computer(int row) const { return _group["computers"][static_cast<std::size_t>(row)]; }

  // Has no display text, so the cell is only its box. The state comes from the editor at each
  // call, which is why a change needs no more than a repaint.
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    const base::Json& u = user(index.column());
    const base::Json& c = computer(index.row());
    switch (role) {
      case Qt::CheckStateRole: return _editor.allowed(u, c) ? Qt::Checked : Qt::Unchecked;
      // Gives screen readers a sentence for a cell without text, for example "Ann access to
      // Office".
      case Qt::AccessibleTextRole: return q(jsonText(u, "name") + " access to " + jsonText(c, "name"));
      // A name for the cell made of group, user and computer ids, such as "access-g1-u1-c9", so a
      // pair shown in two groups still has two distinct names.
      case Qt::UserRole: return q("access-" + adminText(_group, "id") + "-" + adminText(u, "id") + "-" + adminText(c, "id"));
      default: return {};
    }
  }
  // The one source for whether a cell is live: the delegate takes both its drawing and its
  // response to clicks from these flags. They change while saving, so cells have to be refreshed
  // when the editor's flags change.
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    if (!index.isValid() || !_editor.editable(user(index.column()))) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;
  }
  // Sends no dataChanged of its own, because change() ends in rebuild(), which refreshes the cells
  // of all tables, including another one that shows the same pair.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    if (role != Qt::CheckStateRole || !(flags(index) & Qt::ItemIsEnabled)) return false;
    _editor.change(_group, user(index.column()), computer(index.row()), value.toInt() == Qt::Checked);
    return true;
  }
  // Columns are headed by users, whose tooltip is the email address followed on a new line by the
  // reason for a lock, if there is one. Rows are headed by computers.
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation == Qt::Horizontal) {
      const base::Json& u = user(section);
      if (role == Qt::DisplayRole) return q(jsonText(u, "name") + (jsonTrue(u, "disabled") ? " (disabled)" : ""));
      if (role == Qt::ToolTipRole) {
        std::string tip = jsonText(u, "email");
        if (!jsonText(u, "lockedReason").empty()) tip += "\n" + jsonText(u, "lockedReason");
        return q(tip);
      }
    } else {
      const base::Json& c = computer(section);
      if (role == Qt::DisplayRole) return q(jsonText(c, "name"));
      if (role == Qt::ToolTipRole) return q(jsonText(c, "computerName"));
      if (role == Qt::TextAlignmentRole) return int(Qt::AlignLeft | Qt::AlignVCenter);
    }
    return {};
  }
  void refresh() {
    // With no rows or no columns the corner indexes would be invalid, so nothing is sent.
    if (rowCount() && columnCount()) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
  }

 private:
  TarnwickManageUsersState& _editor;
  base::Json _group;
};

// The table grows with its rows until the limit, then scrolls. With a list height of 700 the limit
// is 574: 5 computers need 64 + 260 + 16 = 340 and get it, while 20 need 1120 and get 574. A list
// height of 200 gives the lower bound of 156.
int accessTableHeight(int listHeight, int computers) {
  const int limit = std::max(156, listHeight - 126);
  return std::min(limit, kAccessHeaderHeight + kAccessRowHeight * computers + 16);
}

// With a frame of 1000, 3 users need 710 and the frame's width wins; 6 users need 204 + 984 + 14 =
// 1202, so the content is wider than the frame and scrolls sideways.
int accessTableContentWidth(int frameWidth, int users) {
  return std::max(frameWidth, kAccessFirstColumn + kAccessUserColumn * users + 14);
}

// A known key is overwritten in its place, so setting a, b and then a again keeps the order a, b
// with the newer value for a.
void AccessChanges::set(const std::string& key, base::Json change) {
  for (auto& [k, v] : _entries)
    if (k == key) {
      v = std::move(change);
      return;
    }
  _entries.emplace_back(key, std::move(change));
}

// Dropping a key that is not there does nothing, so callers need not look first.
void AccessChanges::drop(const std::string& key) {
  std::erase_if(_entries, [&key](const auto& e) { return e.first == key; });
}

// The pointer leads into the vector and is valid only until the next set() or drop(); use it at
// once and do not keep it.
const base::Json* AccessChanges::find(const std::string& key) const {
  for (const auto& [k, v] : _entries)
    if (k == key) return &v;
  return nullptr;
}

// The keys are left out, since each change made by the editor carries its own user and computer
// ids.
base::Json AccessChanges::list() const {
  base::Json out = base::Json::array();
  for (const auto& [k, v] : _entries) out.push_back(v);
  return out;
}

TarnwickManageUsersState::TarnwickManageUsersState(std::shared_ptr<TarnwickApi> client, std::function<void()> close,
                                                   const ThemeData& theme, QWidget* parent)
    : QWidget(parent), _client(std::move(client)), _close(std::move(close)), _theme(theme) {
  setObjectName("tarnwick-manage-users");
  withOwnTexts(this);
  adminThemePalette(this, _theme, false);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 16);
  column->setSpacing(8);
  column->addWidget(adminTitle("Manage Users", 22));
  column->addWidget(wrapped("Check a box to allow access. Uncheck it to remove access to that computer, including access through "
                            "other groups. Changes apply only when you click Save."));
  column->addWidget(wrapped("Admins always have full access. Ask an Admin to change your own access. Removing access ends "
                            "connections that are no longer allowed."));
  auto* groupsRow = new QHBoxLayout;
  auto* groupsTitle = new QLabel("Groups");
  groupsTitle->setStyleSheet("font-weight: 600;");
  groupsRow->addWidget(groupsTitle);
  auto* hint = new QLabel("Scroll outside a table to move between groups.");
  hint->setStyleSheet(QStringLiteral("font-size: 12px; color: %1;").arg(inkAt(_theme, kQuietText)));
  groupsRow->addWidget(hint, 1);
  column->addLayout(groupsRow);
  auto* spinner = new QProgressBar;
  spinner->setObjectName("manage-users-loading");
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedWidth(160);
  _spinner = new QWidget;
  auto* spinnerRow = new QHBoxLayout(_spinner);
  spinnerRow->addWidget(spinner, 0, Qt::AlignCenter);
  // The spinner and the list both take the stretch, and rebuild() shows just one of them at a
  // time, so they fill the same room in turn.
  column->addWidget(_spinner, 1);
  _groupList = new QScrollArea;
  _groupList->setObjectName("groups-list");
  _groupList->setWidgetResizable(true);
  _groupList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  _groupList->verticalScrollBar()->setObjectName("groups-scrollbar");
  _groupList->setStyleSheet(QStringLiteral("QScrollArea#groups-list { border: 1px solid %1; border-radius: 10px; }"
                                           "QScrollBar:vertical { width: 10px; }")
                                .arg(inkAt(_theme, kLine)));
  auto* body = new QWidget;
  body->setObjectName("groups-list-body");
  _cards = new QVBoxLayout(body);
  _cards->setContentsMargins(12, 12, 12, 12);
  _cards->setSpacing(16);
  _groupList->setWidget(body);
  adminClearScroll(_groupList);
  column->addWidget(_groupList, 1);
  _errorLine = adminErrorLine(theme, "manage-users-error");
  column->addWidget(_errorLine);
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  _cancel = new QPushButton("Cancel");
  _cancel->setObjectName("manage-users-cancel");
  _cancel->setProperty("outlined", true);
  QObject::connect(_cancel, &QPushButton::clicked, this, [this] { requestClose(); });
  _saveButton = new QPushButton("Save");
  _saveButton->setObjectName("manage-users-save");
  QObject::connect(_saveButton, &QPushButton::clicked, this, [this] { save(); });
  actions->addWidget(_cancel);
  actions->addWidget(_saveButton);
  column->addLayout(actions);
  // The first rebuild() puts up the spinner and disables Save. load() comes last because it runs
  // at once up to its first wait, and a reply that is already there would go on to fill the cards.
  rebuild();
  load();
}

TarnwickManageUsersState::~TarnwickManageUsersState() = default;

// Runs once, from the constructor. The token tells whether the editor was destroyed during the
// wait; after that no member may be touched. The local copy of the client keeps it alive for the
// request.
QCoro::Task<void> TarnwickManageUsersState::load() {
  LifetimeToken alive = _lifetime.token();
  auto client = _client;
  auto reply = co_await client->request("/api/group-user-access");
  if (alive.expired()) co_return;
  if (!reply) {
    _error = reply.error().message;
  } else if (!accessShape(*reply)) {
    _error = std::string(manage_users_text::kLoadFailed);
  } else {
    // The groups and the revision are stored together, since the revision sent by Save has to
    // belong to the data the changes were made on.
    _groups.assign((*reply)["groups"].begin(), (*reply)["groups"].end());
    _revision = (*reply)["revision"].get<std::string>();
  }
  // Loading ends on failure too, so the spinner gives way to the error line. Without groups there
  // are no boxes, no changes and therefore no enabled Save.
  _loading = false;
  buildGroups();
  rebuild();
}

// A pending change wins over the loaded data, so a box shows what Save would bring about. Without
// one, the user's loaded "computerIds" decide.
bool TarnwickManageUsersState::allowed(const base::Json& user, const base::Json& computer) const {
  if (const base::Json* pending = _changes.find(pairKey(user, computer))) return jsonTrue(*pending, "allowed");
  return contains(user.value("computerIds", base::Json()), computer.value("id", base::Json()));
}

// A failed save locks all boxes for the rest of this editor's life, as nothing here clears that
// flag: the editor must be opened again to load fresh data.
bool TarnwickManageUsersState::editable(const base::Json& user) const {
  return !_saving && !_saveFailed && !jsonTrue(user, "locked") && !jsonTrue(user, "disabled");
}

// Keeps only differences from the loaded data. If "computerIds" holds c1, unchecking c1 stores a
// change with "allowed" false; checking it again equals the loaded state and drops the entry,
// which disables Save when it was the last.
void TarnwickManageUsersState::change(const base::Json& group, const base::Json& user, const base::Json& computer, bool value) {
  if (!editable(user)) return;
  const std::string key = pairKey(user, computer);
  const bool loaded = contains(user.value("computerIds", base::Json()), computer.value("id", base::Json()));
  if (value == loaded) {
    _changes.drop(key);
  } else {
    base::Json pending = base::Json::object();
    // The ids are copied as JSON values and so keep the type they were loaded with, unlike the
    // text ids in the key.
    pending["groupId"] = group.value("id", base::Json());
    pending["userId"] = user.value("id", base::Json());
    pending["computerId"] = computer.value("id", base::Json());
    pending["allowed"] = value;
    _changes.set(key, std::move(pending));
  }
  rebuild();
}

// Sends all changes in one request. The guard repeats the conditions of the Save button, because
// the method is public and can be called without it.
QCoro::Task<void> TarnwickManageUsersState::save() {
  if (_loading || _saving || _saveFailed || _changes.empty()) co_return;
  LifetimeToken alive = _lifetime.token();
  // Set before rebuild() and before the wait, so the boxes and both buttons are locked while the
  // request runs and the list cannot drift from what was sent.
  _saving = true;
  _error.reset();
  rebuild();
  base::Json body = base::Json::object();
  // Gives a body such as {"revision": "r7", "changes": [{"groupId": "g1", "userId": "u1",
  // "computerId": "c9", "allowed": false}]}, with null for a revision that was never loaded.
  body["revision"] = _revision ? base::Json(*_revision) : base::Json();
  body["changes"] = _changes.list();
  auto client = _client;
  auto reply = co_await client->request("/api/group-user-access", std::move(body));
  if (alive.expired()) co_return;
  if (reply) {
    // The saving flag stays set on success, so nothing can be edited or sent a second time while
    // the window closes.
    finish();
    co_return;
  }
  _error = reply.error().message;
  // The pending changes are kept, so the boxes go on showing what was tried, but they can be
  // neither edited nor sent again. Clearing the saving flag enables Cancel.
  _saveFailed = true;
  _saving = false;
  rebuild();
}

// Serves both Cancel and the window's own close event. While a save runs the request is dropped,
// not queued, so the user has to ask again afterwards.
void TarnwickManageUsersState::requestClose() {
  if (_saving) return;
  finish();
}

void TarnwickManageUsersState::finish() {
  if (_close) _close();
}

// Null before the groups are loaded, for an unknown id, and for a group without users or
// computers, whose card holds a text instead of a table.
QTableView* TarnwickManageUsersState::tableOf(const std::string& groupId) const {
  return findChild<QTableView*>(q("access-table-" + groupId));
}

// Adds the cards without removing earlier ones, so it must run only once for each editor.
void TarnwickManageUsersState::buildGroups() {
  _tables.clear();
  // The revision tells a loaded but empty list from a failed load, where the error line already
  // says what happened.
  if (_groups.empty() && _revision) _cards->addWidget(wrapped("No assigned groups are available.", "no-assigned-groups"));
  for (const auto& g : _groups) {
    const std::string id = adminText(g, "id");
    auto* card = new QFrame;
    card->setObjectName(q("group-card-" + id));
    auto* col = new QVBoxLayout(card);
    col->setContentsMargins(0, 0, 0, 0);
    const std::size_t computers = g["computers"].size(), users = g["users"].size();
    auto* heading = new QHBoxLayout;
    heading->setSpacing(6);
    heading->addWidget(adminIcon(DialogIcon::folder, _theme, 18), 0, Qt::AlignVCenter);
    auto* title = wrapped(q(jsonText(g, "name") + "   " + std::to_string(computers) + " computers · " + std::to_string(users) +
                            " users"),
                          "group-card-title");
    title->setStyleSheet("font-weight: 600;");
    heading->addWidget(title, 1);
    col->addLayout(heading);
    if (users == 0) {
      col->addWidget(wrapped("No users are assigned to this group."));
    } else if (computers == 0) {
      col->addWidget(wrapped("No computers are available in this group."));
    } else {
      auto* strip = new QLabel("Scroll inside: computers ↕   ·   users ↔");
      auto* frame = new HoverFrame(_theme, strip);
      frame->setObjectName(q("access-frame-" + id));
      // The one-pixel margin leaves room for the frame's border; FitColumns adds these two pixels
      // back to the table's width.
      auto* inside = new QVBoxLayout(frame);
      inside->setContentsMargins(1, 1, 1, 1);
      auto* table = new QTableView;
      table->setObjectName(q("access-table-" + id));
      // The model is a child of its table and is deleted with it, which matters for the plain
      // model pointer kept in _tables.
      auto* model = new AccessTableModel(*this, g, table);
      table->setModel(model);
      table->setItemDelegate(new CenteredBox(table));
      // Without selection and keyboard focus a cell responds only to the mouse, through the
      // delegate.
      table->setSelectionMode(QAbstractItemView::NoSelection);
      table->setFocusPolicy(Qt::NoFocus);
      table->setShowGrid(false);
      table->setAlternatingRowColors(true);
      table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      // Scrolling by pixel suits rows of 52 and columns of 164 or more; by item, one step would
      // jump a whole computer or user.
      table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
      table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
      table->verticalScrollBar()->setObjectName(q("computer-scrollbar-" + id));
      table->viewport()->setObjectName(q("computers-list-" + id));
      table->horizontalHeader()->setFixedHeight(kAccessHeaderHeight);
      table->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
      table->horizontalHeader()->setDefaultSectionSize(kAccessUserColumn);
      table->horizontalHeader()->setTextElideMode(Qt::ElideRight);
      table->verticalHeader()->setFixedWidth(kAccessFirstColumn);
      table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
      table->verticalHeader()->setDefaultSectionSize(kAccessRowHeight);
      table->setCornerButtonEnabled(false);
      table->setStyleSheet(QStringLiteral("QTableView { border: none; alternate-background-color: %1; }"
                                          "QHeaderView::section { background: %2; padding: 4px; border: none; }"
                                          "QScrollBar:vertical { width: 9px; } QScrollBar:horizontal { height: 9px; }")
                               .arg(inkAt(_theme, kRowShade), inkAt(_theme, kHeaderShade)));
      auto* corner = new QLabel("Computer / User", table);
      corner->setObjectName("access-corner");
      // Covers the empty corner between the two headers, so its size must stay equal to the fixed
      // header width and height set above.
      corner->setGeometry(0, 0, kAccessFirstColumn, kAccessHeaderHeight);
      corner->setStyleSheet(QStringLiteral("background: %1; padding-left: 6px; font-weight: 600;").arg(inkAt(_theme, kCornerShade)));
      table->installEventFilter(new KeepWheel(table));
      table->installEventFilter(new FitColumns(table, static_cast<int>(users)));
      inside->addWidget(table);
      col->addWidget(frame);
      strip->setObjectName("access-strip");
      col->addWidget(strip);
      _tables.emplace_back(table, model);
    }
    _cards->addWidget(card);
  }
  // The stretch takes the room left over, so a few short cards stay at the top instead of
  // spreading out.
  _cards->addStretch(1);
  sizeTables();
}

// Runs after the tables are made and at each resize, since the limit for their height depends on
// the visible height of the list.
void TarnwickManageUsersState::sizeTables() {
  if (!_groupList) return;
  const int listHeight = _groupList->viewport()->height();
  for (auto& [table, model] : _tables) {
    // The table is tested first because its model dies with it; the model pointer must not be used
    // once the table is gone.
    if (!table) continue;
    table->setFixedHeight(accessTableHeight(listHeight, model->rowCount()));
  }
}

void TarnwickManageUsersState::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  sizeTables();
}

void TarnwickManageUsersState::refreshCells() {
  for (auto& [table, model] : _tables)
    if (table) model->refresh();
}

// Brings all widgets in line with the state and may be called at any time after the constructor
// has made them. Code that changes a flag, the error or the changes has to call it afterwards.
void TarnwickManageUsersState::rebuild() {
  _spinner->setVisible(_loading);
  _groupList->setVisible(!_loading);
  setAdminError(_errorLine, _error);
  _cancel->setEnabled(!_saving);
  _saveButton->setText(_saving ? "Saving…" : "Save");
  _saveButton->setEnabled(!_loading && !_saving && !_saveFailed && !_changes.empty());
  // Needed even when only a flag has changed, because the flags decide whether the boxes are drawn
  // as enabled.
  refreshCells();
}

}  // namespace tarnwick::app
