/*
 * Shows two tabs fed by one server reply: recent connections, fetched page by page, and the
 * computers each user can reach in each group. load() requests and checks a page, stores it in the
 * panel's fields and calls rebuild(), which redraws both tabs from those fields. The timer, the
 * Refresh button and the older-activity button all go through load(), and _busy lets only one load
 * run at a time. The free functions turn JSON records into display text, and the closing function
 * puts the panel in a dialog sized to its host.
 */
#include "app/pages/admin/tarnwick_group_activity.h"

#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/ffi.h"
#include "app/shell/own_texts.h"
#include "app/shell/shell_context.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/pages/technician/tarnwick_fleet.h"

namespace tarnwick::app {
namespace {

using Manager = OverlayDialogManager;

// Leaves the layout with exactly two items, the lead label at index 0 and the stretch at the end.
// clearActivityList() and both fill methods rely on that: cards go in from index 1, between the
// two.
QVBoxLayout* activityTabList(QTabWidget* tabs, const QString& label, const char* key, const QString& lead) {
  auto* scroll = new QScrollArea;
  scroll->setObjectName(key);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* body = new QWidget;
  auto* list = new QVBoxLayout(body);
  list->setContentsMargins(0, 8, 0, 8);
  list->setSpacing(8);
  auto* intro = new QLabel(lead);
  intro->setWordWrap(true);
  list->addWidget(intro);
  list->addStretch(1);
  scroll->setWidget(body);
  adminClearScroll(scroll);
  tabs->addTab(scroll, label);
  return list;
}

// Removes what a fill added: everything between the lead text and the closing stretch.
void clearActivityList(QVBoxLayout* list) {
  // Removing index 1 repeatedly moves the next card into that place until only the lead and the
  // stretch are left. deleteLater() matters because a click on the older-activity button leads
  // here through load() and rebuild(), so the button being removed may still be emitting its
  // signal.
  while (list->count() > 2) {
    QLayoutItem* item = list->takeAt(1);
    if (QWidget* w = item->widget()) w->deleteLater();
    // takeAt() passes the layout item to the caller, and deleting the item does not delete its
    // widget, hence the two separate deletions.
    delete item;
  }
}

QLabel* plain(const std::string& s, const char* key = nullptr) {
  auto* l = new QLabel(QString::fromStdString(s));
  // QLabel guesses the format by default, so a server-supplied name containing tags would be
  // rendered as markup; plain text shows it literally.
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  if (key) l->setObjectName(key);
  return l;
}

QFrame* card(const char* key) {
  auto* f = new QFrame;
  f->setObjectName(key);
  f->setFrameShape(QFrame::StyledPanel);
  return f;
}

// fillAccess() and groupUserAccess() index both arrays without testing them, so a group has to
// pass here before it is stored.
bool groupShape(const base::Json& g) {
  return g.is_object() && g.contains("computers") && g["computers"].is_array() && g.contains("users") && g["users"].is_array();
}

// One malformed group or connection rejects the whole page, so load() stores either all of a reply
// or none of it. A null cursor is valid and means there is no older page.
bool pageShape(const base::Json& reply) {
  if (!reply.is_object()) return false;
  const base::Json groups = reply.value("groups", base::Json()), connections = reply.value("connections", base::Json());
  const base::Json revision = reply.value("scopeRevision", base::Json()), cursor = reply.value("nextBefore", base::Json());
  if (!groups.is_array() || !connections.is_array() || !revision.is_string()) return false;
  if (!cursor.is_null() && !cursor.is_number_integer()) return false;
  for (const auto& g : groups)
    if (!groupShape(g)) return false;
  for (const auto& c : connections)
    if (!c.is_object()) return false;
  return true;
}

}  // namespace

// QLocale also falls back to the C locale for a name it cannot interpret, so such a setting ends
// up as US English too.
QLocale groupActivityLocale(const std::string& uiLanguage) {
  const QLocale named(QString::fromStdString(uiLanguage));
  // The panel's texts are English: a language-neutral ("C") setting reads as US English.
  return named.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : named;
}

// The value is milliseconds since the start of 1970 in UTC, shown in the machine's time zone. On a
// machine set to UTC, 86400000 gives "Fri, Jan 2" followed by the locale's short form of midnight.
// The locale translates the day and month names, but their order is fixed by the pattern.
std::string groupActivityTime(const base::Json& value, const QLocale& locale) {
  if (!value.is_number_integer()) return {};
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(value.get<std::int64_t>()).toLocalTime();
  return (locale.toString(at.date(), "ddd, MMM d") + " " + locale.toString(at.time(), QLocale::ShortFormat)).toStdString();
}

std::string groupConnectionSubtitle(const base::Json& c, const QLocale& locale) {
  const std::string user = jsonText(c, "userName");
  std::string out = (user.empty() ? std::string("Support user") : user) + " · ";
  // Any mode other than "files", including a missing one, is worded as a remote desktop session.
  out += jsonText(c, "mode") == "files" ? "File transfer" : "Remote desktop";
  // A connection that was requested but has not started has no start time, so its request time is
  // shown instead.
  const bool started = c.is_object() && c.contains("startedAt") && !c["startedAt"].is_null();
  out += "\n" + groupActivityTime(c.value(started ? "startedAt" : "requestedAt", base::Json()), locale);
  if (c.is_object() && c.contains("endedAt") && !c["endedAt"].is_null())
    out += "\nEnded " + groupActivityTime(c["endedAt"], locale);
  return out;
}

// Walks the group's computers rather than the user's ids, which fixes the order and leaves out ids
// belonging to other groups. With computers A, B, C and the ids of C, A and an outside computer,
// the result is "A, C".
std::string groupUserAccess(const base::Json& group, const base::Json& user) {
  const base::Json ids = user.is_object() ? user.value("computerIds", base::Json::array()) : base::Json::array();
  if (!ids.is_array() || ids.empty()) return "No computer access";
  std::string out;
  for (const auto& computer : group["computers"]) {
    if (!computer.is_object() || !computer.contains("id")) continue;
    if (std::find(ids.begin(), ids.end(), computer["id"]) == ids.end()) continue;
    if (!out.empty()) out += ", ";
    out += jsonText(computer, "name");
  }
  return out;
}

TarnwickGroupActivity::TarnwickGroupActivity(ShellContext& ctx, std::shared_ptr<TarnwickApi> api, std::function<void()> close,
                                             QWidget* parent)
    : QWidget(parent), _ctx(ctx), _api(std::move(api)), _close(std::move(close)) {
  setObjectName("tarnwick-group-activity");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 16, 20, 16);
  auto* header = new QHBoxLayout;
  auto* titles = new QVBoxLayout;
  titles->addWidget(adminTitle("Activity and access"));
  titles->addWidget(new QLabel("Your assigned groups"));
  header->addLayout(titles, 1);
  _refresh = adminIconButton(_ctx, "refresh", "Refresh", "group-activity-refresh");
  QObject::connect(_refresh, &QToolButton::clicked, this, [this] { load(false); });
  header->addWidget(_refresh, 0, Qt::AlignTop);
  auto* closeButton = adminIconButton(_ctx, "close", "Close", "group-activity-close");
  QObject::connect(closeButton, &QToolButton::clicked, this, [this] {
    if (_close) _close();
  });
  header->addWidget(closeButton, 0, Qt::AlignTop);
  column->addLayout(header);
  auto* strip = new QWidget;
  // The strip keeps its 3 pixels when the bar inside it is hidden, so the content below does not
  // jump at the start and end of each load.
  strip->setFixedHeight(3);
  auto* stripLayout = new QVBoxLayout(strip);
  stripLayout->setContentsMargins(0, 0, 0, 0);
  _progress = new QProgressBar;
  _progress->setObjectName("group-activity-busy");
  // An equal minimum and maximum of 0 makes Qt draw a moving busy bar instead of a percentage.
  _progress->setRange(0, 0);
  _progress->setTextVisible(false);
  _progress->setFixedHeight(3);
  stripLayout->addWidget(_progress);
  column->addWidget(strip);
  _errorLine = adminErrorLine(ctx.theme().current(), "group-activity-error");
  column->addWidget(_errorLine);
  auto* tabs = new QTabWidget;
  tabs->setObjectName("group-activity-tabs");
  _activityList = activityTabList(tabs, "Activity", "group-activity-list", "Recent connections to computers in your assigned groups.");
  _accessList = activityTabList(tabs, "Access", "group-access-list",
                              "Current user access within your assigned groups. Use Manage Users to change access.");
  column->addWidget(tabs, 1);
  rebuild();
  load(false);
  // _lifetime is the last member declared and so the first destroyed: the token has expired before
  // the timer and the other fields go away.
  LifetimeToken alive = _lifetime.token();
  _refreshTimer = ctx.timers().periodic(kGroupActivityRefresh, [this, alive] {
    if (!alive.expired()) load(false);
  });
}

// Loads the newest page, or with older set the page before _nextBefore. Without a cursor, an older
// request is the same as a newest one. A newest load, including the timer's, replaces any older
// pages already appended, and after a failure the lists stay empty beside the error.
QCoro::Task<void> TarnwickGroupActivity::load(bool older) {
  if (_busy) co_return;
  LifetimeToken alive = _lifetime.token();
  // These copies are taken before the fields are cleared below; the append and the revision check
  // after the wait need the earlier values.
  const std::vector<base::Json> remembered = _connections;
  const std::optional<std::string> rememberedRevision = _scopeRevision;
  const std::optional<std::int64_t> cursor = older ? _nextBefore : std::nullopt;
  _busy = true;
  _error.reset();
  _groups.clear();
  _connections.clear();
  _scopeRevision.reset();
  _nextBefore.reset();
  rebuild();
  // The local shared pointer keeps the API object alive across the waits even if the panel is
  // destroyed meanwhile.
  auto api = _api;
  std::string path = "/api/group-activity";
  if (cursor) path += "?before=" + std::to_string(*cursor);
  auto reply = co_await api->request(path);
  // The panel may have been destroyed during the wait, so no member may be touched before this
  // test; the second request below needs the same test.
  if (alive.expired()) co_return;
  bool appended = cursor.has_value();
  // If the first page came with revision "a" and the older page arrives with "b", the remembered
  // connections are dropped and the newest page is requested afresh. Mixing the two would list
  // connections beside groups they no longer match.
  if (reply && cursor && pageShape(*reply) && std::optional<std::string>((*reply)["scopeRevision"].get<std::string>()) != rememberedRevision) {
    // The groups or computers changed between the pages: only the newest page fits.
    appended = false;
    reply = co_await api->request("/api/group-activity");
    if (alive.expired()) co_return;
  }
  if (!reply) {
    _error = reply.error().message;
  } else if (!pageShape(*reply)) {
    _error = std::string(group_activity_text::kLoadFailed);
  } else {
    const base::Json& page = *reply;
    _groups.assign(page["groups"].begin(), page["groups"].end());
    // Remembered connections go first and the fetched page after them, so 50 remembered plus 20
    // fetched show as 70 with the earlier ones on top.
    if (appended) _connections = remembered;
    _connections.insert(_connections.end(), page["connections"].begin(), page["connections"].end());
    _scopeRevision = page["scopeRevision"].get<std::string>();
    if (page["nextBefore"].is_number_integer()) _nextBefore = page["nextBefore"].get<std::int64_t>();
  }
  // Must be cleared before the redraw, or Refresh would stay disabled and the empty-list texts
  // would stay hidden.
  _busy = false;
  rebuild();
}

void TarnwickGroupActivity::fillActivity() {
  clearActivityList(_activityList);
  int at = 1;
  // The empty text waits for a settled, successful load; while loading or after an error an empty
  // list says nothing about the real activity.
  if (!_busy && !_error && _connections.empty()) _activityList->insertWidget(at++, plain(std::string(group_activity_text::kNoActivity), "no-activity"));
  for (const auto& c : _connections) {
    QFrame* f = card("connection-card");
    auto* line = new QHBoxLayout(f);
    line->addWidget(adminIcon(DialogIcon::computer, _ctx.theme().current(), 20), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    auto* title = plain(jsonText(c, "computerName"), "connection-title");
    title->setStyleSheet("font-weight: 600;");
    texts->addWidget(title);
    texts->addWidget(plain(groupConnectionSubtitle(c, groupActivityLocale(_ctx.localeName())), "connection-subtitle"));
    line->addLayout(texts, 1);
    line->addWidget(plain(jsonText(c, "status"), "connection-status"), 0, Qt::AlignVCenter);
    _activityList->insertWidget(at++, f);
  }
  // load() clears the cursor before it redraws, so this button disappears during a load and
  // returns only if the new page has a cursor.
  if (_nextBefore) {
    auto* older = adminTextButton("Older activity", "older-activity");
    older->setEnabled(!_busy);
    QObject::connect(older, &QPushButton::clicked, this, [this] { load(true); });
    _activityList->insertWidget(at, older, 0, Qt::AlignLeft);
  }
}

// Draws one card per group, with each user's name, email and reachable computers beneath one
// another. A group without computers or users still gets its card, with a line for each missing
// part.
void TarnwickGroupActivity::fillAccess() {
  clearActivityList(_accessList);
  int at = 1;
  if (!_busy && !_error && _groups.empty()) _accessList->insertWidget(at++, plain(std::string(group_activity_text::kNoGroups), "no-groups"));
  for (const auto& g : _groups) {
    QFrame* f = card("group-card");
    auto* col = new QVBoxLayout(f);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(6);
    heading->addWidget(adminIcon(DialogIcon::folder, _ctx.theme().current(), 18), 0, Qt::AlignVCenter);
    auto* title = plain(jsonText(g, "name"));
    title->setStyleSheet("font-weight: 600;");
    heading->addWidget(title, 1);
    col->addLayout(heading);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    col->addWidget(divider);
    if (g["computers"].empty()) col->addWidget(plain("No computers are available in this group."));
    if (g["users"].empty()) col->addWidget(plain("No users are assigned to this group."));
    for (const auto& u : g["users"]) {
      std::string name = jsonText(u, "name");
      if (jsonTrue(u, "disabled")) name += " · Access disabled";
      auto* n = plain(name, "access-user");
      n->setStyleSheet("font-weight: 600;");
      col->addWidget(n);
      auto* email = plain(jsonText(u, "email"));
      email->setStyleSheet("font-size: 11px;");
      col->addWidget(email);
      col->addWidget(plain(groupUserAccess(g, u), "access-computers"));
    }
    _accessList->insertWidget(at++, f);
  }
}

// Every visible change goes through here, so code that alters _busy, _error or the stored lists
// has to call it afterwards.
void TarnwickGroupActivity::rebuild() {
  if (_refresh) _refresh->setEnabled(!_busy);
  if (_progress) _progress->setVisible(_busy);
  setAdminError(_errorLine, _error);
  fillActivity();
  fillAccess();
}

Future<bool> showTarnwickGroupActivity(ShellContext& ctx, std::shared_ptr<TarnwickApi> api) {
  return ctx.globalFFI().dialogManager().show<bool>(
      [&ctx, api](Manager::SetState, Manager::Close<bool> close, QWidget* host) -> QWidget* {
        auto* panel = new TarnwickGroupActivity(ctx, api, [close] { close(false); });
        const QSize room = host ? host->size() : QSize(950, 650);
        // Leaves a margin around the panel within fixed limits: a 1000 by 600 host gives 920 by
        // 536, and no host at all gives 870 by 586. The lower limits win on a small host, so the
        // panel can then be larger than the room left.
        panel->setFixedSize(std::min(950, std::max(400, room.width() - 80)), std::min(650, std::max(300, room.height() - 64)));
        adminThemePalette(panel, ctx.theme().current(), true);
        return withOwnTexts(panel);
      },
      true, true);
}

}  // namespace tarnwick::app
