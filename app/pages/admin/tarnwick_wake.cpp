/*
 * Shows a dialog that asks the service to wake a PC, through helper PCs on its own network or
 * through the site's router, and follows how each attempt goes. The shared TarnwickWakeState holds
 * the last reply, the port text, the picked helpers and the errors, and the widgets draw
 * themselves from it. A timer drives refresh(), a button click drives attempt(), and good replies
 * from both pass through received(), after which the listeners on the state's revision redraw. A
 * refresh reply that was overtaken by a newer attempt is dropped. Closing the dialog stops the
 * timer and closes the state, after which no new request starts.
 */
#include "app/pages/admin/tarnwick_wake.h"

#include <algorithm>

#include <QBoxLayout>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/images.h"
#include "app/shell/ffi.h"
#include "app/shell/own_texts.h"
#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/shell/widgets/layout_clear.h"
#include "app/shell/widgets/scroll_into_view.h"
#include "app/pages/admin/tarnwick_admin_parts.h"
#include "app/pages/technician/tarnwick_device_actions.h"
#include "app/pages/technician/tarnwick_fleet.h"
#include "app/pages/technician/tarnwick_plain_dialog.h"
#include "app/shell/text_helpers.h"
#include "app/shell/widget_helpers.h"

namespace tarnwick::app {
namespace {
using text_helpers::q;
using widget_helpers::wrapped;

using Manager = OverlayDialogManager;

QString errorCss(const ThemeData& theme) { return QStringLiteral("color: %1;").arg(widget_helpers::cssRgba(theme.error)); }


// True only for a real boolean true. A missing member, a null, the text "true" or the number 1 all
// read as false, so incomplete data leaves a button disabled instead of enabling it.
bool flag(const base::Json& object, const char* key) {
  return object.is_object() && object.contains(key) && object[key].is_boolean() && object[key].get<bool>();
}

// A text member, or an integer as its decimal form.
std::string wakeTextOf(const base::Json& object, const char* key) {
  if (!object.is_object() || !object.contains(key)) return {};
  const base::Json& v = object[key];
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  // A number with a fraction comes out as its JSON text, so 1.5 gives "1.5". Null, booleans,
  // arrays and objects fall through to empty text.
  if (v.is_number()) return base::Json(v).dump();
  return {};
}

// Gives an empty object when the member is missing or of another type, so callers can chain
// lookups without checking each level.
base::Json objectAt(const base::Json& object, const char* key) {
  if (object.is_object() && object.contains(key) && object[key].is_object()) return object[key];
  return base::Json::object();
}

std::string joined(const std::vector<std::string>& lines, const char* separator) {
  std::string out;
  for (const auto& l : lines) {
    // The separator goes in only once there is text before it: {"a", "b"} with ", " gives "a, b",
    // and an empty first entry leaves no leading separator.
    if (!out.empty()) out += separator;
    out += l;
  }
  return out;
}

std::string groupNames(const base::Json& helper, const char* separator) {
  std::vector<std::string> names;
  for (const auto& g : wakeRows(helper, "groups")) names.push_back(wakeTextOf(g, "name"));
  return joined(names, separator);
}

// The weak pointer is passed by value so that it lives in the coroutine frame. The lock is held
// across the await, so the state stays alive until its refresh has finished; if the state is
// already gone, nothing happens.
QCoro::Task<void> refreshLater(std::weak_ptr<TarnwickWakeState> weak) {
  if (auto s = weak.lock()) co_await s->refresh();
}

}  // namespace

// An unknown or empty status falls back to "Waiting for result", so a status that is not in the
// table still shows readable text.
std::string wakeStatusLabel(const std::string& status) {
  static const std::pair<const char*, const char*> labels[] = {
      {"queued", "Waiting for Host"},
      {"sending", "Sending"},
      {"sent", "Packets sent"},
      {"failed", "No packets confirmed sent"},
      {"cancelled", "Access or connection changed"},
      {"not_sent", "Host did not collect request"},
      {"rate_limited", "Too many recent attempts"},
  };
  for (const auto& [key, label] : labels)
    if (status == key) return label;
  return "Waiting for result";
}

// Accepts 7, 9 and 1024 to 65535 after trimming. " 9 " and "0009" pass as 9, while "80", "65536",
// "+9" and empty text fail.
bool wakePortValid(const std::string& raw) {
  const QString trimmed = QString::fromStdString(raw).trimmed();
  // With at most six characters, all of them digits, the largest value is 999999, so toInt below
  // cannot overflow.
  if (trimmed.isEmpty() || trimmed.size() > 6) return false;
  for (QChar c : trimmed)
    if (c < '0' || c > '9') return false;
  const int port = trimmed.toInt();
  return port == 7 || port == 9 || (port >= 1024 && port <= 65535);
}

// Entries that are not objects are skipped, so callers can read members of each row directly. The
// rows are copies, which lets callers pass a temporary object such as the result of member().
std::vector<base::Json> wakeRows(const base::Json& object, const char* key) {
  std::vector<base::Json> rows;
  if (!object.is_object() || !object.contains(key) || !object[key].is_array()) return rows;
  for (const auto& row : object[key])
    if (row.is_object()) rows.push_back(row);
  return rows;
}

// Each line has the form address/prefix · mac. A missing part leaves its place empty but keeps the
// separators, and anything but an array gives no lines.
std::vector<std::string> wakeAdapterLines(const base::Json& adapters) {
  std::vector<std::string> lines;
  if (!adapters.is_array()) return lines;
  for (const auto& a : adapters)
    if (a.is_object()) lines.push_back(wakeTextOf(a, "address") + "/" + wakeTextOf(a, "prefix") + " · " + wakeTextOf(a, "mac"));
  return lines;
}

// State.

TarnwickWakeState::TarnwickWakeState(std::shared_ptr<TarnwickApi> api, base::Json record)
    : _api(std::move(api)), _record(std::move(record)) {
  // An empty path marks a record that no device path could be built from. refresh() and attempt()
  // then skip the network and report the request as not valid.
  _path = tarnwickDevicePath(_record).value_or("");
}

// Before the first reply, and after a failed refresh, this is an empty object, so the checks built
// on it come out false or empty without testing options themselves.
base::Json TarnwickWakeState::member(const char* key) const { return options ? objectAt(*options, key) : base::Json::object(); }

// A null value means there is no request for this method. Callers either test is_object() or read
// it through wakeTextOf, which turns null into empty text.
base::Json TarnwickWakeState::request(const std::string& method) const {
  const base::Json requests = member("requests");
  if (requests.contains(method) && requests[method].is_object()) return requests[method];
  return base::Json();
}

QCoro::Task<void> TarnwickWakeState::refresh() {
  // A timer tick that comes while an earlier refresh or an attempt is still waiting does nothing,
  // so slow replies do not pile up requests.
  if (refreshing || sending || !_open) co_return;
  LifetimeToken alive = _lifetime.token();
  refreshing = true;
  // attempt() renews _sinceAttempt, which ends this token. That is how the code after the await
  // knows that its reply was asked for before a newer attempt.
  const LifetimeToken started = _sinceAttempt.token();
  // The local copy keeps the API object alive during the await even if this state is destroyed
  // meanwhile.
  auto api = _api;
  TarnwickResult<base::Json> reply = std::unexpected(TarnwickError::plain(device_action_text::kRequestNotValid));
  if (!_path.empty()) {
    auto answered = co_await api->request(_path + "/wake/options");
    reply = std::move(answered);
  }
  // Once the state is gone no member may be touched, not even the refreshing flag, so this check
  // must come first after the await.
  if (alive.expired()) co_return;
  // A reply from before an attempt could lack that attempt and make the button available again, so
  // both its data and its error are ignored. The flag below is still cleared, or no later refresh
  // would run.
  if (started.alive()) {
    if (reply && reply->is_object()) {
      received(std::move(*reply));
    } else if (!reply && _open) {
      // A failed refresh discards the old options, so the cards do not go on showing data that may
      // no longer hold. With loadError set, canAttempt() refuses both methods until a refresh or
      // an attempt brings a good reply.
      options.reset();
      loadError = reply.error().message;
      bump();
    }
  }
  refreshing = false;
}

void TarnwickWakeState::received(base::Json next) {
  if (!_open) return;
  options = std::move(next);
  loadError.reset();
  // The port from the reply is taken only until the user types one; after that each refresh would
  // overwrite the typing. If the reply has no port, the field gets 9.
  if (!portEdited) {
    const std::string port = wakeTextOf(member("remote"), "port");
    portText = port.empty() ? "9" : port;
  }
  bump();
}

// Sends one wake request and takes the reply as the new options. The conditions here are fewer
// than in canAttempt(), which also looks at cooldown, readiness and whether the PC is online, so
// callers ask that first. The method is passed by value because it is still used after the await.
QCoro::Task<void> TarnwickWakeState::attempt(std::string method) {
  if (sending || !_open || (method != "helper" && method != "router")) co_return;
  if (method == "router" && !validPort()) co_return;
  LifetimeToken alive = _lifetime.token();
  attemptError.reset();
  sending = method;
  // Must come before the await, so that a refresh already under way finds its token ended and
  // drops its older reply.
  _sinceAttempt.renew();
  bump();
  base::Json body = base::Json::object();
  body["method"] = method;
  // Only the router method sends a port. The helper method sends ids only when the user picked
  // PCs; without them the body holds just the method.
  if (method == "router") body["port"] = QString::fromStdString(portText).trimmed().toInt();
  else if (helperIds) body["helperIds"] = *helperIds;
  auto api = _api;
  TarnwickResult<base::Json> reply = std::unexpected(TarnwickError::plain(device_action_text::kRequestNotValid));
  if (!_path.empty()) {
    auto answered = co_await api->request(_path + "/wake/attempts", std::move(body));
    reply = std::move(answered);
  }
  if (alive.expired()) co_return;
  if (reply && reply->is_object()) {
    received(std::move(*reply));
  } else if (!reply && _open) {
    // Unlike a failed refresh, a failed attempt keeps the options, so the cards stay filled
    // beneath the error. The message stays until the next attempt clears it.
    attemptError = std::string(wake_text::kNotSent) + reply.error().message;
    bump();
  }
  // sending is cleared after every kind of reply, including a successful one that is not an
  // object, since otherwise both buttons would stay blocked. The second redraw is needed because
  // received() ran while sending was still set.
  if (_open) {
    sending.reset();
    bump();
  }
}

void TarnwickWakeState::portTyped(const std::string& typed) {
  if (portText == typed) return;
  portText = typed;
  // Set on the first real change and not cleared here, so from then on received() leaves the port
  // text alone.
  portEdited = true;
  bump();
}

void TarnwickWakeState::chose(std::vector<std::string> ids) {
  if (!_open) return;
  // An empty list means automatic matching and is stored as no value. The rest of the code can
  // therefore take a set helperIds as a manual choice.
  if (ids.empty()) helperIds.reset();
  else helperIds = std::move(ids);
  bump();
}

// Ends the state's work: refresh(), attempt() and chose() return at once when it is closed, and
// replies still on their way are ignored. The redraw lets an open helper chooser replace its list
// with a message.
void TarnwickWakeState::close() {
  if (!_open) return;
  _open = false;
  bump();
}

std::vector<base::Json> TarnwickWakeState::manualCandidates() const { return wakeRows(member("sameLan"), "manualHelpers"); }

// Every picked PC must still be among the current candidates and eligible. If two are picked and
// one drops out of the latest reply, the result is false and the attempt is blocked, instead of
// going ahead with the other one.
bool TarnwickWakeState::manualReady() const {
  if (!flag(member("sameLan"), "manualAllowed") || !helperIds || helperIds->empty()) return false;
  const auto candidates = manualCandidates();
  for (const auto& id : *helperIds) {
    const bool eligible = std::any_of(candidates.begin(), candidates.end(),
                                      [&](const base::Json& row) { return wakeTextOf(row, "id") == id && flag(row, "eligible"); });
    if (!eligible) return false;
  }
  return true;
}

// "sent" counts as active too, because sent packets do not show that the PC woke up. The button
// stays disabled until a later reply changes the status.
bool TarnwickWakeState::active(const std::string& method) const {
  const std::string status = wakeTextOf(request(method), "status");
  return status == "queued" || status == "sending" || status == "sent";
}

// The remaining time is not counted down here. The cooldown ends when a later reply gives zero, a
// negative number or no value for this method.
bool TarnwickWakeState::coolingDown(const std::string& method) const {
  const base::Json cooldown = member("cooldownMs");
  return cooldown.contains(method) && cooldown[method].is_number() && cooldown[method].get<double>() > 0;
}

bool TarnwickWakeState::canAttempt(const std::string& method) const {
  // sending blocks both methods whichever one is in progress, while the active and cooldown checks
  // concern only the method asked about.
  if (!_open || loadError || (options && flag(*options, "online")) || sending || active(method) || coolingDown(method)) return false;
  // A manual choice replaces the service's own ready flag for automatic matches. Without options
  // both branches are false, so only the router line below has to test for them.
  if (method == "helper") return helperIds ? manualReady() : flag(member("sameLan"), "ready");
  return options.has_value() && validPort();
}

// A manual choice is listed in the order of the candidates, not in the order of picking. A picked
// PC that is no longer a candidate is left out here, and manualReady() then reports false.
std::vector<base::Json> TarnwickWakeState::helperList() const {
  if (!helperIds) return wakeRows(member("sameLan"), "helpers");
  std::vector<base::Json> shown;
  for (const auto& row : manualCandidates())
    if (std::find(helperIds->begin(), helperIds->end(), wakeTextOf(row, "id")) != helperIds->end()) shown.push_back(row);
  return shown;
}

// View.

TarnwickWake::TarnwickWake(ShellContext& ctx, std::shared_ptr<TarnwickWakeState> state, QWidget* parent)
    : QWidget(parent), _ctx(ctx), _state(std::move(state)) {
  setObjectName("tarnwick-wake");
  const ThemeData& theme = ctx.theme().current();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  _finding = wrapped(q(wake_text::kFinding), "wake-finding");
  column->addWidget(_finding);
  _online = wrapped(q(wake_text::kOnline), "wake-online", true);
  column->addWidget(_online);
  _error = wrapped("", "wake-error");
  _error->setStyleSheet(errorCss(theme));
  // Limits the message to about four lines, so a long error cannot push the cards out of view.
  _error->setMaximumHeight(_error->fontMetrics().lineSpacing() * 4 + 4);
  column->addWidget(_error);
  _cards = new QBoxLayout(QBoxLayout::LeftToRight);
  _cards->setSpacing(12);
  column->addLayout(_cards, 1);
  _cards->addWidget(buildCard("helper", _helper), 1);
  _cards->addWidget(buildCard("router", _router), 1);
  std::weak_ptr<TarnwickWakeState> weak = _state;
  // The listener is bound to this widget's lifetime because the state is shared and can outlive
  // it. The destructor also takes it off the state's list.
  _listener = _state->revision.listen(bindToLifetime(_lifetime.token(), [this](const int&) { redraw(); }));
  openChooser = [&ctx](std::shared_ptr<TarnwickWakeState> s) { return showWakeHelperChooser(ctx, std::move(s)); };
  // Must follow both buildCard() calls, since redraw() fills the layouts and buttons that they
  // store in the cards.
  redraw();
}

TarnwickWake::~TarnwickWake() { _state->revision.unlisten(_listener); }

// Builds the parts that stay for the life of the widget. card.top and card.bottom are empty
// layouts that are cleared and refilled on each redraw; the port field sits between them, so a
// redraw does not replace it while the user types.
QWidget* TarnwickWake::buildCard(const std::string& method, Card& card) {
  const bool router = method == "router";
  auto* inner = new QWidget;
  auto* column = new QVBoxLayout(inner);
  column->setSpacing(8);
  auto* header = wrapped(router ? "Method 2: Remote Wake" : "Method 1: Same-LAN Wake", nullptr, true);
  QFont f = header->font();
  f.setPixelSize(16);
  header->setFont(f);
  column->addWidget(header);
  card.top = new QVBoxLayout;
  column->addLayout(card.top);
  if (router) {
    column->addWidget(wrapped("Sends a wake packet through the site’s router. No second PC is needed."));
    column->addWidget(wrapped("1. Enable Wake-on-LAN in the PC’s BIOS/UEFI.\n\n"
                              "2. Enable Wake on Magic Packet and permission to wake the PC in its Ethernet adapter settings.\n\n"
                              "3. Forward external UDP port 9 to internal UDP port 9 at the PC’s reserved LAN address. Some "
                              "routers also need a LAN broadcast or static ARP entry to reach a sleeping PC."));
    column->addWidget(wrapped("External UDP port"));
    _port = new QLineEdit;
    _port->setObjectName("wake-router-port");
    _port->setText(QString::fromStdString(_state->portText));
    std::weak_ptr<TarnwickWakeState> weak = _state;
    // textEdited fires only for changes by the user, not for setText(), so redraw() can write the
    // port back without it counting as typed.
    QObject::connect(_port, &QLineEdit::textEdited, _port, [weak](const QString& typed) {
      if (auto s = weak.lock()) s->portTyped(typed.toStdString());
    });
    column->addWidget(_port);
    column->addWidget(wrapped("Default 9; must match your router rule", nullptr, false, true));
    _portError = wrapped(q(wake_text::kPortError), "wake-port-error", false, true);
    _portError->setStyleSheet(errorCss(_ctx.theme().current()));
    column->addWidget(_portError);
    column->addWidget(wrapped("Tarnwick cannot check your BIOS, network-card or port-forwarding settings. Attempt Wake sends to "
                              "the last recorded public IPv4 address; CGNAT/double NAT or a changed address may prevent delivery.",
                              nullptr, false, true));
  }
  card.bottom = new QVBoxLayout;
  column->addLayout(card.bottom);
  column->addStretch(1);
  auto* scroll = new QScrollArea;
  scroll->setObjectName(q("wake-scroll-" + method));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidget(inner);
  scroll->setMinimumWidth(300);
  // The card is as tall as its text, up to what a dialog in the console window leaves it;
  // past that it scrolls.
  growWithContent(scroll, 520);
  auto* frame = new QFrame;
  frame->setObjectName(q("wake-card-" + method));
  // The style names this one frame. A plain QFrame rule would also draw the border around the
  // labels inside, because QLabel derives from QFrame.
  frame->setStyleSheet(QStringLiteral("QFrame#%1 { border: 1px solid %2; border-radius: 10px; }")
                           .arg(frame->objectName(), widget_helpers::cssRgba(_ctx.theme().current().dialogBorder | 0xFF000000)));
  auto* outer = new QVBoxLayout(frame);
  outer->addWidget(scroll, 1);
  card.button = new QPushButton("Attempt Wake");
  card.button->setObjectName(q("wake-attempt-" + method));
  std::weak_ptr<TarnwickWakeState> weak = _state;
  QObject::connect(card.button, &QPushButton::clicked, card.button, [weak, method] {
    // canAttempt() is asked again at the click because the state may have changed since the button
    // was last drawn. The strong pointer ends with this handler, so attempt() relies on its own
    // lifetime token after its await.
    if (auto s = weak.lock(); s && s->canAttempt(method)) s->attempt(method);
  });
  outer->addWidget(card.button);
  card.frame = frame;
  return frame;
}

void TarnwickWake::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _cards->setDirection(event->size().width() >= kWakeSideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

// Runs the chooser and applies its answer. The local state pointer is what the code after the
// await uses, so it works even if this widget is destroyed while the chooser is open.
QCoro::Task<void> TarnwickWake::chooseHelpers() {
  auto state = _state;
  if (!state->chooserEnabled() || !openChooser) co_return;
  Future<std::vector<std::string>> answer = openChooser(state);
  co_await answer;
  // No value means the chooser was cancelled and the present choice stays. An empty list is a real
  // answer, which chose() turns into automatic matching.
  if (!state->open() || !answer.value()) co_return;
  state->chose(*answer.value());
}

// Rebuilds the upper part of the helper card from the state. The wording depends on whether
// helperIds is set, that is, whether the user picked PCs or automatic matches apply.
void TarnwickWake::fillSameLan() {
  auto& s = *_state;
  clearLayout(_helper.top);
  _helper.top->addWidget(wrapped("A second PC on the same network is required"));
  _helper.top->addWidget(
      wrapped(s.helperIds ? "Manually selected PCs:" : "PCs matching the current or previous WAN IP:", nullptr, true));
  const auto helpers = s.helperList();
  if (helpers.empty()) _helper.top->addWidget(wrapped("No second PC available.", "wake-no-helper"));
  for (const auto& h : helpers) {
    const bool eligible = flag(h, "eligible");
    std::string line = wakeTextOf(h, "name") + " · v" + wakeTextOf(h, "version") + "\n";
    if (!eligible) line += "Update Host / connect Ethernet to use this helper.";
    else if (flag(h, "subnetIndependent")) line += "Ready to attempt local broadcast.";
    else line += "Older Host: different subnets may be rejected.";
    // Shown only for automatic matches, because a manual choice does not depend on the WAN
    // address.
    if (!s.helperIds && flag(h, "previousWanMatch")) line += "\nMatched using a previous WAN IP.";
    auto* row = new QHBoxLayout;
    row->addWidget(assetIconLabel(_ctx, eligible ? "network" : "info", 18), 0, Qt::AlignTop);
    row->addWidget(wrapped(QString::fromStdString(line), nullptr), 1);
    _helper.top->addLayout(row);
  }
  auto* manual = adminTextButton("manually specify a PC", "wake-manual");
  manual->setEnabled(s.chooserEnabled());
  QObject::connect(manual, &QPushButton::clicked, manual, bindToLifetime(_lifetime.token(), [this](bool) { chooseHelpers(); }));
  _helper.top->addWidget(manual, 0, Qt::AlignLeft);
  if (s.helperIds && !s.manualReady()) {
    auto* gone = wrapped(q(wake_text::kNotAvailable), "wake-not-available");
    gone->setStyleSheet(errorCss(_ctx.theme().current()));
    _helper.top->addWidget(gone);
  }
  _helper.top->addWidget(wrapped(
      s.helperIds ? "Only the selected PCs will be attempted, regardless of WAN address or recorded subnet. They must be on the "
                    "target’s network; no port forwarding is needed."
                  : "All eligible matches are attempted, even when recorded subnets differ. No port forwarding is needed. A "
                    "matching WAN IP is a hint; separate VLANs or VPNs can still prevent delivery.",
      nullptr, false, true));
}

void TarnwickWake::fillBottom(const std::string& method, Card& card) {
  auto& s = *_state;
  const bool router = method == "router";
  clearLayout(card.bottom);
  const base::Json section = s.member(router ? "remote" : "sameLan");
  const std::string reason = section.contains("reason") && section["reason"].is_string() ? section["reason"].get<std::string>() : "";
  // With usable manual picks the reason for the same-LAN section is hidden, since canAttempt()
  // then no longer looks at that section's ready flag. The router's reason has no such exception.
  const bool reasonShown = section.contains("reason") && !section["reason"].is_null() && (router || !(s.helperIds && s.manualReady()));
  if (reasonShown) card.bottom->addWidget(wrapped(QString::fromStdString(reason), nullptr, false, true));
  // While a request is active the button already says that it is waiting, so the cooldown note
  // appears only after that.
  if (s.coolingDown(method) && !s.active(method)) card.bottom->addWidget(wrapped(q(wake_text::kCooldown), nullptr, false, true));
  const base::Json request = s.request(method);
  if (request.is_object()) {
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    card.bottom->addWidget(divider);
    card.bottom->addWidget(wrapped(QString::fromStdString(wakeTextOf(request, "message")), ("wake-status-" + method).c_str(), true));
    for (const auto& d : wakeRows(request, "deliveries")) {
      std::vector<std::string> lines{wakeTextOf(d, "name") + " — " + wakeStatusLabel(wakeTextOf(d, "status"))};
      // The notes on subnets and adapters describe a helper PC, so router deliveries get only the
      // name, the status and the packet results.
      if (!router) {
        lines.push_back(flag(d, "subnetMatch") ? "Recorded subnets match."
                                               : "Recorded subnets differ or are unavailable; attempt still requested.");
        const auto adapters = wakeAdapterLines(d.value("adapters", base::Json()));
        if (!adapters.empty()) lines.push_back("Helper: " + joined(adapters, "\n"));
        if (!flag(d, "subnetIndependent"))
          lines.push_back("This older Host may reject different subnets. Update it for unrestricted local broadcast.");
      }
      for (const auto& r : wakeRows(d, "results")) {
        std::string line;
        // Without a source address the line starts at the hardware address, so no empty "/ →" is
        // shown.
        if (r.contains("sourceAddress") && !r["sourceAddress"].is_null())
          line = wakeTextOf(r, "sourceAddress") + "/" + wakeTextOf(r, "prefix") + " → ";
        line += wakeTextOf(r, "mac") + ": " + (flag(r, "sent") ? "sent" : "not sent");
        lines.push_back(line);
      }
      card.bottom->addWidget(wrapped(QString::fromStdString(joined(lines, "\n"))));
    }
    const auto target = wakeAdapterLines(request.value("targetAdapters", base::Json()));
    if (!target.empty()) card.bottom->addWidget(wrapped(QString::fromStdString("Target at attempt: " + joined(target, "\n"))));
    card.bottom->addWidget(
        wrapped("Sent means the sender transmitted a wake packet. Only a new Host check-in confirms that this PC is online.",
                nullptr, false, true));
  }
  // sending covers the time before the service has answered, and active() covers the status it
  // then reports, so sending is tested first.
  card.button->setText(s.sending == method ? "Sending…" : s.active(method) ? "Waiting for PC…" : "Attempt Wake");
  card.button->setEnabled(s.canAttempt(method));
}

void TarnwickWake::redraw() {
  auto& s = *_state;
  // Shown only until the first answer: either options or a load error hides it.
  _finding->setVisible(!s.options && !s.loadError);
  _online->setVisible(s.options && flag(*s.options, "online"));
  // An attempt error hides a load error, so the result of the user's own click is not covered by a
  // failed refresh.
  const std::optional<std::string>& shown = s.attemptError ? s.attemptError : s.loadError;
  _error->setText(QString::fromStdString(shown.value_or("")));
  _error->setVisible(shown.has_value());
  if (_port) {
    // setText() moves the cursor to the end, so it is called only when the text differs. After
    // typing the two are equal and the cursor stays where it was.
    if (_port->text().toStdString() != s.portText) _port->setText(QString::fromStdString(s.portText));
    _port->setEnabled(!s.sending);
  }
  if (_portError) _portError->setVisible(!s.validPort());
  fillSameLan();
  fillBottom("helper", _helper);
  fillBottom("router", _router);
}

// Helper chooser.

namespace {

// A draft of the choice. Ticking and searching change only this copy, and the wake state learns of
// it when the chooser closes with an answer.
struct ChooserState {
  std::vector<std::string> chosen;
  QString search;
};

// Lists the candidate PCs with a search and gives one of three answers: no value for cancel, an
// empty list for automatic matches, or the ids picked. It listens to the wake state, so a refresh
// updates the rows while it is open, and the picks survive because they are kept outside the rows.
class WakeHelperChooser final : public QWidget {
 public:
  WakeHelperChooser(std::shared_ptr<TarnwickWakeState> wake, std::vector<std::string> start,
                    Manager::Close<std::vector<std::string>> close)
      : _wake(std::move(wake)), _close(std::move(close)) {
    _chooser.chosen = std::move(start);
    setObjectName("wake-helper-chooser");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(wrapped("Select online Windows PCs on the target’s network. WAN addresses do not need to match. Only PCs "
                              "you can access are listed."));
    _search = new QLineEdit;
    _search->setObjectName("wake-helper-search");
    _search->setPlaceholderText("Search computers or groups");
    QObject::connect(_search, &QLineEdit::textChanged, this, [this](const QString& t) {
      _chooser.search = t;
      rebuild();
    });
    column->addWidget(_search);
    auto* list = new QWidget;
    _rows = new QVBoxLayout(list);
    _rows->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(list);
    scroll->setMinimumSize(440, 260);
    column->addWidget(scroll, 1);
    _cancel = new QPushButton("Cancel");
    _cancel->setObjectName("wake-helper-cancel");
    _cancel->setProperty("outlined", true);
    QObject::connect(_cancel, &QPushButton::clicked, this, [this] { _close(std::nullopt); });
    _automatic = new QPushButton("Use automatic matches");
    _automatic->setObjectName("wake-helper-automatic");
    _automatic->setProperty("outlined", true);
    QObject::connect(_automatic, &QPushButton::clicked, this, [this] {
      if (_wake->open()) _close(std::vector<std::string>{});
    });
    _save = new QPushButton;
    _save->setObjectName("wake-helper-save");
    QObject::connect(_save, &QPushButton::clicked, this, [this] {
      if (saveEnabled()) _close(_chooser.chosen);
    });
    _listener = _wake->revision.listen(bindToLifetime(_lifetime.token(), [this](const int&) { rebuild(); }));
    rebuild();
  }
  ~WakeHelperChooser() override {
    _wake->revision.unlisten(_listener);
    // The buttons are created without a parent and handed to the dialog through actions(). Any
    // that were not placed there have no parent to delete them. The QPointers read as null for
    // buttons that are already gone.
    deleteUnplacedActions(actions());
  }

  std::vector<QWidget*> actions() const { return {_cancel.data(), _automatic.data(), _save.data()}; }

 private:
  bool eligible(const std::string& id) const {
    for (const auto& row : _wake->manualCandidates())
      if (wakeTextOf(row, "id") == id) return flag(row, "eligible");
    return false;
  }
  bool saveEnabled() const {
    // An empty choice cannot be saved, because an empty answer would mean automatic matches. The
    // picks are checked against the current candidates, so a refresh that makes one ineligible
    // disables the button.
    const auto n = _chooser.chosen.size();
    return _wake->open() && n >= 1 && n <= kWakeMaxHelpers &&
           std::all_of(_chooser.chosen.begin(), _chooser.chosen.end(), [this](const std::string& id) { return eligible(id); });
  }
  void toggle(const std::string& id, bool on) {
    auto& chosen = _chooser.chosen;
    const bool present = std::find(chosen.begin(), chosen.end(), id) != chosen.end();
    // A tick is refused at the limit, for a PC that is not eligible and for an id already picked.
    // The rebuild below draws the boxes from the picks again, so a refused box goes back to
    // unticked.
    if (on && !present && chosen.size() < kWakeMaxHelpers && eligible(id)) chosen.push_back(id);
    if (!on) std::erase(chosen, id);
    rebuild();
  }
  void rebuild() {
    clearLayout(_rows);
    if (!_wake->open()) {
      _rows->addWidget(wrapped("Access changed. Return to the computer list.", "wake-helper-gone"));
    } else {
      const QString needle = _chooser.search.toLower();
      int shown = 0;
      for (const auto& row : _wake->manualCandidates()) {
        const std::string id = wakeTextOf(row, "id");
        // The search covers the name and the groups in lower case. A PC "Desk-4" in groups "Lab"
        // and "East" gives "desk-4 lab east", so "LAB" finds it. An empty search matches every
        // row.
        const QString haystack = (QString::fromStdString(wakeTextOf(row, "name")).toLower() + " " +
                                  QString::fromStdString(groupNames(row, " ")).toLower());
        if (!haystack.contains(needle)) continue;
        ++shown;
        const bool ok = flag(row, "eligible");
        const std::string groups = groupNames(row, ", ");
        const std::string subtitle = (groups.empty() ? "" : groups + " · ") + "v" + wakeTextOf(row, "version") + "\n" +
                                     (ok ? "Ready to send wake packets" : "Needs Host v0.2.81+, Ethernet and a recent check-in");
        auto* box = new QCheckBox(QString::fromStdString(wakeTextOf(row, "name")));
        box->setObjectName(QString::fromStdString("wake-helper-" + id));
        // The tick is set before toggled is connected. The other way round, restoring it would
        // call toggle(), which rebuilds the list while it is being built.
        box->setChecked(std::find(_chooser.chosen.begin(), _chooser.chosen.end(), id) != _chooser.chosen.end());
        box->setEnabled(ok);
        QObject::connect(box, &QCheckBox::toggled, this, [this, id](bool on) { toggle(id, on); });
        _rows->addWidget(box);
        auto* sub = wrapped(QString::fromStdString(subtitle), nullptr, false, true);
        sub->setContentsMargins(24, 0, 0, 6);
        _rows->addWidget(sub);
      }
      if (shown == 0)
        _rows->addWidget(wrapped("No available PCs found. A helper must be online with remote access enabled.", "wake-helper-none"));
    }
    _rows->addStretch(1);
    _automatic->setEnabled(_wake->open());
    // The number counts all picks, including those that the search currently hides.
    _save->setText(QString("Use selected PCs (%1)").arg(_chooser.chosen.size()));
    _save->setEnabled(saveEnabled());
  }

  std::shared_ptr<TarnwickWakeState> _wake;
  Manager::Close<std::vector<std::string>> _close;
  ChooserState _chooser;
  int _listener = 0;
  QPointer<QLineEdit> _search;
  QVBoxLayout* _rows = nullptr;
  QPointer<QPushButton> _cancel, _automatic, _save;
  Lifetime _lifetime;
};

QWidget* titleWithClose(ShellContext& ctx, const std::string& title, const char* key, std::function<void()> onClose) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* label = wrapped(QString::fromStdString(title), nullptr, true);
  QFont f = label->font();
  f.setPixelSize(18);
  label->setFont(f);
  // A long title, such as one with a long site name, is cut off after about two lines.
  label->setMaximumHeight(label->fontMetrics().lineSpacing() * 2 + 4);
  label->setStyleSheet(QStringLiteral("color: %1;").arg(widget_helpers::cssRgba(ctx.theme().current().titleLarge.color)));
  layout->addWidget(label, 1);
  auto* close = adminIconButton(ctx, "close", QStringLiteral("Cancel"), key);
  QObject::connect(close, &QToolButton::clicked, close, [onClose] { onClose(); });
  layout->addWidget(close, 0, Qt::AlignTop);
  return row;
}

}  // namespace

Future<std::vector<std::string>> showWakeHelperChooser(ShellContext& ctx, std::shared_ptr<TarnwickWakeState> state) {
  // The chooser starts from a copy of the present picks, or with nothing ticked when automatic
  // matches are in use.
  const std::vector<std::string> start = state->helperIds.value_or(std::vector<std::string>{});
  return ctx.globalFFI().dialogManager().show<std::vector<std::string>>(
      [&ctx, state, start](Manager::SetState, Manager::Close<std::vector<std::string>> close, QWidget*) -> QWidget* {
        auto* content = new WakeHelperChooser(state, start, close);
        CustomAlertDialogParams p;
        p.title = titleWithClose(ctx, "Manually specify a PC", "wake-helper-close", [close] { close(std::nullopt); });
        p.content = content;
        p.contentMaxWidth = 520;
        p.actions = content->actions();
        p.onCancel = [close] { close(std::nullopt); };
        return withOwnTexts(new CustomAlertDialog(ctx, std::move(p)));
      });
}

Future<bool> showTarnwickWake(ShellContext& ctx, std::shared_ptr<TarnwickApi> api, base::Json record) {
  return showTarnwickWake(ctx, std::make_shared<TarnwickWakeState>(std::move(api), std::move(record)));
}

Future<bool> showTarnwickWake(ShellContext& ctx, std::shared_ptr<TarnwickWakeState> state) {
  // The refresh runs now and every 3 seconds until the dialog closes.
  std::weak_ptr<TarnwickWakeState> weak = state;
  // The timer holds only a weak pointer, so it does not keep the state alive, and a tick after the
  // state is gone does nothing.
  auto timer = std::shared_ptr<UiTimer>(ctx.timers().periodic(kWakeRefreshEvery, [weak] { refreshLater(weak); }));
  refreshLater(weak);
  const std::string title = "Wake PC · " + jsonText(state->record(), "siteName");
  Future<bool> shown = ctx.globalFFI().dialogManager().show<bool>(
      [&ctx, state, title, timer](Manager::SetState, Manager::Close<bool> close, QWidget*) -> QWidget* {
        // The close button, Cancel and the dialog's own cancel all run this. The timer and the
        // state are stopped before the dialog goes, so no further refresh starts. The answer is
        // true in each case and says only that the dialog was closed, not that the PC woke.
        auto finish = [state, timer, close] {
          timer->cancel();
          state->close();
          close(true);
        };
        auto* content = new TarnwickWake(ctx, state);
        // Asks for the width at which resizeEvent() puts the two cards side by side.
        content->setMinimumWidth(kWakeSideBySide);
        CustomAlertDialogParams p;
        p.title = titleWithClose(ctx, title, "wake-close", finish);
        p.content = content;
        p.contentMaxWidth = 820;
        auto* cancel = plainOutlinedButton(ctx, "Cancel", finish);
        cancel->setObjectName("wake-cancel");
        p.actions = {cancel};
        p.onCancel = finish;
        return withOwnTexts(new CustomAlertDialog(ctx, std::move(p)));
      });
  return shown;
}

}  // namespace tarnwick::app
