/*
 * Carries files dropped on a session window to the peer's Desktop, and opens File Transfer on
 * request, through three cooperating stages. The drop target gathers local paths and sends them,
 * with the peer, through its call function; the request handlers then check the argument, look up
 * the computer, get a fresh link and open a window with the resulting peer string and password. In
 * that window the paths are checked again, the Desktop is listed, and the files are queued only if
 * the listing is the expected one. Each stage turns a failure into text that travels back as a
 * message or an error, and the session side shows the notice for its request. Both widget flags,
 * dragging and opening, feed one overlay, and opening also blocks a second drop until the reply
 * arrives.
 */
#include "app/pages/technician/tarnwick_file_drop.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>

#include "app/shell/ffi.h"
#include "app/shell/images.h"
#include "app/shell/own_texts.h"
#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/dialog_parts.h"
#include "app/pages/technician/tarnwick_plain_dialog.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/shell/widgets/toast.h"
#include "app/service/tarnwick_launch_links.h"
#include "app/service/tarnwick_uri.h"
#include "app/pages/technician/tarnwick_fleet.h"
#include "app/models/file_model.h"

namespace tarnwick::app {
namespace {

using file_transfer::Entry;
using file_transfer::SelectedItems;

constexpr std::string_view kNotOpenedRetry = "Could not open File Transfer. Try again.";
constexpr std::string_view kNotOpenedSignIn = "Could not open File Transfer. Sign in to Viewer and try again.";
constexpr std::string_view kDropNotOpened = "Could not open these files for transfer. Try again from the computer list.";
constexpr std::string_view kTransferNotOpened = "Could not open File Transfer. Try again from the computer list.";

// The failure form of a reply: an object with a message and no "opened" member, which is what
// tarnwickFileTransferNotice looks for.
base::Json messageReply(std::string_view message) { return base::Json{{"message", std::string(message)}}; }

// Lowercases through QString so that letters outside ASCII are folded too, which a byte-by-byte
// lowering of UTF-8 would miss.
std::string lowerName(const std::string& name) { return QString::fromStdString(name).toLower().toStdString(); }

// The one inventory record of a peer id, or nothing (none or several).
std::optional<base::Json> onlyComputer(const base::Json& inventory, const std::string& digits) {
  // An inventory of an unexpected shape counts as holding no computer, so the caller answers with
  // its own "missing" text.
  if (!inventory.is_object() || !inventory.contains("devices") || !inventory["devices"].is_array()) return std::nullopt;
  std::optional<base::Json> found;
  int count = 0;
  for (const auto& d : inventory["devices"]) {
    if (!d.is_object() || !d.contains("corvexaId")) continue;
    const auto& id = d["corvexaId"];
    // The id may arrive as a JSON string or a number: "123456789" and 123456789 both compare equal
    // to the digits, because dump() writes the bare number.
    if ((id.is_string() ? id.get<std::string>() : id.dump()) != digits) continue;
    found = d;
    ++count;
  }
  // Two records with the same id are as useless as none, since nothing here could tell which of
  // them the session belongs to.
  if (count != 1) return std::nullopt;
  return found;
}

// The file-transfer peer string and password of a fresh file-transfer link.
struct TransferAuthority {
  std::string peer, password;
};
// Only the key and the password are taken from the link. The peer string is rebuilt from the
// caller's digits and the settings' rendezvous path, giving digits + path + "?key=" + key, so the
// peer stays the one that was asked for whatever the link names.
std::optional<TransferAuthority> transferAuthority(const std::string& link, const std::string& digits, const TarnwickServiceSettings& s) {
  auto uri = TarnwickUri::parse(link);
  if (!uri) return std::nullopt;
  return TransferAuthority{digits + tarnwickRendezvousPath(s) + "?key=" + uri->lastQueryValue("key"), uri->lastQueryValue("password")};
}

// Steps shared by both handlers once the request's peer id is known: the one computer
// with it, then a fresh file-transfer authorization.
QCoro::Task<TarnwickExpected<TransferAuthority, base::Json>> authorize(std::shared_ptr<TarnwickApi> api, std::string digits,
                                                                     std::string_view missing) {
  using Out = TarnwickExpected<TransferAuthority, base::Json>;
  // Each step needs the one before it: the inventory gives the record, the record gives the "id"
  // that connect takes beside the digits, and connect gives the link. The first failure ends the
  // chain with a finished message reply, which the handlers return unchanged. The missing text is
  // held as a view across these waits, so callers must pass text that outlives the task, as the
  // constants do.
  auto inventory = co_await api->request("/api/devices");
  if (!inventory) co_return Out(std::unexpected(messageReply(inventory.error().message)));
  auto computer = onlyComputer(*inventory, digits);
  if (!computer) co_return Out(std::unexpected(messageReply(missing)));
  const std::string id = jsonText(*computer, "id");
  auto link = co_await api->connect(id, digits, true);
  if (!link) co_return Out(std::unexpected(messageReply(link.error().message)));
  auto authority = transferAuthority(*link, digits, api->settings());
  if (!authority) co_return Out(std::unexpected(messageReply(tarnwick_text::kConnectionAuthorizationInvalid)));
  co_return *authority;
}

}  // namespace

// Trailing separators of either kind are stripped from a copy before joining, so roots do not get
// doubled ones: "C:\" with "a.txt" gives "C:\a.txt", and "/" shrinks to nothing and gives
// "/a.txt". The directory's own path is left as it was.
void file_transfer::FileDirectory::format(bool windows) {
  const char separator = windows ? '\\' : '/';
  std::string base = path;
  while (!base.empty() && (base.back() == '\\' || base.back() == '/')) base.pop_back();
  for (auto& entry : entries) entry.path = base + separator + entry.name;
}

// All or nothing: the first unacceptable path rejects the whole drop, so a partial selection is
// never returned. Every check runs on the local disk, which lets callers use it before any remote
// work.
TarnwickResult<SelectedItems> tarnwickDroppedEntries(const std::vector<std::string>& paths) {
  if (paths.empty()) return std::unexpected(TarnwickError::plain(tarnwick_text::kNoFilesDropped));
  SelectedItems selection;
  std::set<std::string> seenPaths, seenNames;
  for (const auto& path : paths) {
    // An exact repeat is skipped before the name check; otherwise the same path given twice would
    // be reported as two files with one name.
    if (!seenPaths.insert(path).second) continue;
    const std::filesystem::path p(path);
    // All files land in one remote folder, so names must differ even without regard to case:
    // /a/Report.txt and /b/report.txt are refused because a case-insensitive file system would
    // treat them as one file.
    if (!seenNames.insert(lowerName(p.filename().string())).second) return std::unexpected(TarnwickError::plain(tarnwick_text::kSameFileNames));
    if (!p.is_absolute()) return std::unexpected(TarnwickError::plain(tarnwick_text::kDropFromComputer));
    std::error_code ec;
    const auto status = std::filesystem::status(p, ec);  // follows links
    // Because the status is that of a link's target, a link to a file passes while a folder, a
    // link to a folder or a vanished file is refused.
    if (ec || !std::filesystem::is_regular_file(status)) return std::unexpected(TarnwickError::plain(tarnwick_text::kDropIndividualFiles));
    Entry entry;
    entry.name = p.filename().string();
    entry.path = path;
    const auto size = std::filesystem::file_size(p, ec);
    // A size that cannot be read becomes 0 rather than failing the drop; file_size returns the
    // largest value of its type on error, which must not reach the entry.
    entry.size = ec ? 0 : size;
    const bool present = std::any_of(selection.items.begin(), selection.items.end(), [&](const Entry& e) { return e.path == entry.path; });
    if (!present) selection.items.push_back(std::move(entry));
  }
  return selection;
}

// The local paths are checked first, so a bad drop costs no remote read. The model is held by
// reference across the wait and must outlive the task.
QCoro::Task<TarnwickResult<void>> tarnwickSendDroppedFiles(file_transfer::FileModel& model, std::vector<std::string> paths) {
  auto selection = tarnwickDroppedEntries(paths);
  if (!selection) co_return std::unexpected(selection.error());
  // A fixed marker is requested in place of a path, since this side does not know where the remote
  // user's Desktop lies; the reply's path supplies the real location. No listing at all is
  // answered with the update text.
  auto listing = co_await model.fetchRemoteDirectory(kTarnwickDesktopMarker);
  if (!listing) co_return std::unexpected(TarnwickError::plain(tarnwick_text::kUpdateHostForDrop));
  // Both the id and the path must confirm the answer. Without this check, a listing of some other
  // folder would become the target of the copy.
  if (listing->id != kTarnwickDesktopId || listing->path.empty())
    co_return std::unexpected(TarnwickError::plain(tarnwick_text::kRemoteDesktopFolderMissing));
  file_transfer::FileDirectory desktop = std::move(*listing);
  // Entry paths are joined in the remote system's style before the listing is handed on. The
  // directory is then copied into the model and only afterwards moved into sendFiles, so these
  // calls cannot change places.
  desktop.format(model.remoteIsWindows());
  model.setRemoteCurrentDirectory(desktop);
  model.sendFiles(std::move(*selection), std::move(desktop));
  co_return TarnwickResult<void>{};
}

namespace {

// The drop's view of the model: reads the peer's Desktop, shows it in the peer's pane and
// copies this computer's files there.
class ModelDropPort final : public file_transfer::FileModel {
 public:
  explicit ModelDropPort(models::FileModel& model) : model_(model) {}
  QCoro::Task<std::optional<file_transfer::FileDirectory>> fetchRemoteDirectory(std::string path) override {
    // The listing is converted field by field into the drop's own types, and an empty result is
    // passed on as a failed read. Negative sizes are raised to 0 first, because -1 cast to an
    // unsigned 64-bit number would become 18446744073709551615.
    auto listing = co_await model_.fileFetcher().fetchDirectory(path, false, false);
    std::optional<file_transfer::FileDirectory> out;
    if (!listing) co_return out;
    file_transfer::FileDirectory dir;
    dir.id = static_cast<int>(listing->id);
    dir.path = listing->path;
    for (const auto& e : listing->entries)
      dir.entries.push_back({static_cast<int>(e->entryType), e->modifiedTime, e->name, e->path,
                             static_cast<std::uint64_t>(std::max<int64_t>(e->size, 0))});
    out = std::move(dir);
    co_return out;
  }
  bool remoteIsWindows() const override { return model_.remoteController().options.isWindows; }
  void setRemoteCurrentDirectory(file_transfer::FileDirectory directory) override {
    models::FileDirectory listing;
    listing.id = directory.id;
    listing.path = directory.path;
    for (const auto& e : directory.entries) {
      auto entry = std::make_shared<models::Entry>();
      entry->entryType = e.entryType;
      entry->modifiedTime = e.modifiedTime;
      entry->name = e.name;
      entry->size = static_cast<int64_t>(e.size);
      listing.entries.push_back(entry);
    }
    model_.remoteController().showDirectory(std::move(listing));
  }
  // The target directory is not forwarded here; setRemoteCurrentDirectory is the only step that
  // gives it to the wrapped model, so it has to run before this.
  void sendFiles(file_transfer::SelectedItems items, file_transfer::FileDirectory) override {
    std::vector<models::EntryPtr> entries;
    for (const auto& e : items.items) {
      auto entry = std::make_shared<models::Entry>();
      entry->entryType = models::kEntryFile;
      entry->name = e.name;
      entry->path = e.path;
      entry->size = static_cast<int64_t>(e.size);
      entries.push_back(entry);
    }
    model_.localController().sendFiles(items.isLocal, std::move(entries));
  }

 private:
  models::FileModel& model_;
};

}  // namespace

QCoro::Task<std::optional<std::string>> tarnwickSendDroppedFilesOf(models::FileModel& model, std::vector<std::string> paths) {
  // The port lives in this coroutine's frame and so lasts through the whole send, but it only
  // refers to the model, which the caller must keep alive.
  ModelDropPort port(model);
  auto sent = co_await tarnwickSendDroppedFiles(port, std::move(paths));
  if (sent) co_return std::nullopt;
  co_return sent.error().message;
}

// Both functions capture the manager by reference, so it must outlive this object and every copy
// of it, including those held by a running request.
TarnwickFileTransferOpenings TarnwickFileTransferOpenings::of(CorvexaMultiWindowManager& manager) {
  TarnwickFileTransferOpenings o;
  o.fileDrop = [&manager](std::string peer, std::string password, std::vector<std::string> paths) {
    return manager.newFileDrop(std::move(peer), std::move(password), std::move(paths));
  };
  o.fileTransfer = [&manager](std::string peer, std::string password) {
    CorvexaMultiWindowManager::SessionOptions options;
    options.password = std::move(password);
    return manager.newFileTransfer(std::move(peer), std::move(options));
  };
  return o;
}

// Checks run from cheapest to dearest: session, argument shape, peer, local files, and only then
// the web requests, so a drop that cannot work asks for no authorization. Parameters are taken by
// value because the coroutine still uses them after it has been suspended.
QCoro::Task<base::Json> tarnwickOpenFileDrop(std::shared_ptr<TarnwickApi> api, TarnwickFileTransferOpenings openings,
                                            base::Json argument) {
  if (!api || !api->hasSession()) co_return messageReply(tarnwick_text::kSignInAgainToTransfer);
  if (!argument.is_object() || !argument.contains("peer") || !argument["peer"].is_string() || !argument.contains("paths") ||
      !argument["paths"].is_array())
    co_return messageReply(tarnwick_text::kDroppedFilesNotOpened);
  const std::string digits = tarnwickPeerId(argument["peer"].get<std::string>(), api->settings());
  if (digits.empty()) co_return messageReply(tarnwick_text::kOpenFromComputerList);
  // Entries that are not strings are dropped silently and repeats are merged. If nothing is left,
  // tarnwickDroppedEntries answers with its no-files text.
  std::vector<std::string> paths;
  for (const auto& p : argument["paths"])
    if (p.is_string() && std::find(paths.begin(), paths.end(), p.get<std::string>()) == paths.end()) paths.push_back(p.get<std::string>());
  auto entries = tarnwickDroppedEntries(paths);
  if (!entries) co_return messageReply(entries.error().message);
  auto authority = co_await authorize(api, digits, tarnwick_text::kAccessNoLongerAvailable);
  if (!authority) co_return authority.error();
  if (!openings.fileDrop) co_return messageReply(kDropNotOpened);
  // The window receives the paths from the checked selection, not the raw argument.
  std::vector<std::string> validated;
  for (const auto& e : entries->items) validated.push_back(e.path);
  auto opened = co_await openings.fileDrop(authority->peer, authority->password, std::move(validated));
  // An opening that fails without a reason would otherwise give an empty notice, so a fixed text
  // takes its place.
  if (!opened) co_return messageReply(opened.error().empty() ? kDropNotOpened : std::string_view(opened.error()));
  co_return base::Json{{"opened", true}};
}

QCoro::Task<base::Json> tarnwickOpenFileTransfer(std::shared_ptr<TarnwickApi> api, TarnwickFileTransferOpenings openings,
                                                base::Json argument) {
  if (!api || !api->hasSession()) co_return messageReply(tarnwick_text::kSignInAgainToTransfer);
  // A malformed argument and a peer that yields no digits both end as an empty id, and so share
  // one answer.
  const bool peerGiven = argument.is_object() && argument.contains("peer") && argument["peer"].is_string();
  const std::string digits = peerGiven ? tarnwickPeerId(argument["peer"].get<std::string>(), api->settings()) : std::string();
  if (digits.empty()) co_return messageReply(tarnwick_text::kOpenFromComputerList);
  auto authority = co_await authorize(api, digits, tarnwick_text::kFileTransferUnavailable);
  if (!authority) co_return authority.error();
  if (!openings.fileTransfer) co_return messageReply(kTransferNotOpened);
  auto opened = co_await openings.fileTransfer(authority->peer, authority->password);
  if (!opened) co_return messageReply(opened.error().empty() ? kTransferNotOpened : std::string_view(opened.error()));
  co_return base::Json{{"opened", true}};
}

// Success needs "opened" to be true; a missing member reads as null and does not count. After that
// the reply's own message wins, and a reply with neither gets the retry text. No reply at all gets
// the sign-in text.
std::optional<std::string> tarnwickFileTransferNotice(const std::optional<base::Json>& reply) {
  if (!reply) return std::string(kNotOpenedSignIn);
  if (reply->is_object() && reply->value("opened", base::Json()) == true) return std::nullopt;
  if (reply->is_object() && reply->contains("message") && (*reply)["message"].is_string()) return (*reply)["message"].get<std::string>();
  return std::string(kNotOpenedRetry);
}

QCoro::Task<void> tarnwickRequestFileTransfer(ShellContext& ctx, std::string peer, TarnwickMainWindowCall call) {
  base::Json argument{{"peer", peer}};
  std::optional<base::Json> reply;
  // An unset call leaves the reply empty, which leads to the same notice as a call that failed.
  if (call) reply = co_await call("tarnwick-open-file-transfer", std::move(argument));
  auto notice = tarnwickFileTransferNotice(reply);
  if (!notice) co_return;
  using Manager = OverlayDialogManager;
  // The text is copied into the builder so that the dialog does not depend on this coroutine's
  // frame. The button, submit and cancel all close it the same way, as there is nothing to choose.
  const std::string message = *notice;
  ctx.globalFFI().dialogManager().show<bool>([&ctx, message](Manager::SetState, Manager::Close<bool> close, QWidget*) -> QWidget* {
    CustomAlertDialogParams p;
    p.title = plainTitle(ctx, "File Transfer");
    p.content = dialogText(QString::fromStdString(message));
    p.contentMaxWidth = 500;
    auto* ok = plainFilledButton(ctx, "OK", [close] { close(true); });
    ok->setObjectName("file-transfer-ok");
    p.actions = {ok};
    p.onSubmit = [close] { close(true); };
    p.onCancel = [close] { close(true); };
    return withOwnTexts(new CustomAlertDialog(ctx, std::move(p)));
  });
}

// The drop target.

namespace {

class DropLayer final : public QWidget {
 public:
  DropLayer(ShellContext& ctx, QWidget* parent, std::uint32_t surface, std::uint32_t text) : QWidget(parent) {
    // Mouse events pass through the layer, so it cannot take clicks meant for the session body
    // beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* column = new QVBoxLayout(this);
    column->setAlignment(Qt::AlignCenter);
    card = new QWidget;
    card->setObjectName("drop-card");
    card->setAttribute(Qt::WA_StyledBackground);
    // The selectors name the card and the text label, which keeps the background and radius from
    // spreading to the child labels.
    card->setStyleSheet(QString("#drop-card { background: %1; border-radius: 12px; } #drop-card QLabel#drop-text { color: %2; }")
                            .arg(widget_helpers::cssRgba(surface), widget_helpers::cssRgba(text)));
    auto* inside = new QVBoxLayout(card);
    inside->setContentsMargins(28, 22, 28, 22);
    inside->setSpacing(10);
    icon = assetIconLabel(ctx, "download", 40, 0xFF0071FFu);
    inside->addWidget(icon, 0, Qt::AlignHCenter);
    label = new QLabel;
    label->setObjectName("drop-text");
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet("font-size: 18px;");
    inside->addWidget(label);
    column->addWidget(card, 0, Qt::AlignCenter);
  }
  QWidget* card;
  QLabel *icon, *label;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // Dims the body with black at 54 percent: 255 × 0.54 is 137.7, cut to an alpha of 137.
    p.fillRect(rect(), QColor(0, 0, 0, static_cast<int>(255 * 0.54)));
  }
};

}  // namespace

TarnwickFileDropTarget::TarnwickFileDropTarget(ShellContext& ctx, std::string peer, QWidget* body, TarnwickMainWindowCall call,
                                               QWidget* parent)
    : QWidget(parent), _ctx(ctx), _peer(std::move(peer)), _body(body), _call(std::move(call)) {
  setObjectName("TarnwickFileDropTarget");
  setAcceptDrops(true);
  // The body is adopted before the layer is created, so the layer starts above it in the stacking
  // order. A null body is allowed.
  if (_body) _body->setParent(this);
  const ThemeData& look = ctx.theme().current();
  _layer = new DropLayer(ctx, this, look.cardColor, look.bodyMedium.color);
  _layer->hide();
}

// Derives the overlay from the two flags, so whoever changes one must call this afterwards.
// Opening takes precedence over dragging in the text. The geometry is set by hand because no
// layout manages the layer.
void TarnwickFileDropTarget::showLayer() {
  auto* layer = static_cast<DropLayer*>(_layer);
  if (!_dragging && !_opening) {
    layer->hide();
    return;
  }
  layer->label->setText(_opening ? QString::fromUtf8("Opening File Transfer…") : "Drop files to copy to the remote Desktop");
  layer->setGeometry(rect());
  layer->show();
  layer->raise();
}

void TarnwickFileDropTarget::setDragging(bool dragging) {
  _dragging = dragging;
  showLayer();
}

void TarnwickFileDropTarget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (_body) _body->setGeometry(rect());
  _layer->setGeometry(rect());
}

void TarnwickFileDropTarget::dragEnterEvent(QDragEnterEvent* event) {
  // Refusing the drag while a request runs keeps the overlay on its opening text. Links to web
  // pages also count as URLs here and are filtered out only at the drop.
  if (_opening || !event->mimeData()->hasUrls()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  setDragging(true);
}

void TarnwickFileDropTarget::dragLeaveEvent(QDragLeaveEvent*) { setDragging(false); }

void TarnwickFileDropTarget::dropEvent(QDropEvent* event) {
  std::vector<std::string> paths;
  // Only local files are kept. A drop of web links alone still goes on with an empty list, and the
  // request's reply then explains it.
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  event->acceptProposedAction();
  dropPaths(std::move(paths));
}

void TarnwickFileDropTarget::dropPaths(std::vector<std::string> paths) {
  // A drop ends the drag without a leave event, so the flag has to be cleared here, even when the
  // drop itself is ignored.
  _dragging = false;
  if (_opening) {
    showLayer();
    return;
  }
  // Set before open() starts, so that a second drop arriving during the request returns above
  // instead of sending another.
  _opening = true;
  showLayer();
  open(std::move(paths));
}

QCoro::Task<void> TarnwickFileDropTarget::open(std::vector<std::string> paths) {
  // The token is taken before the wait because the widget may be destroyed while the reply is
  // pending. It must be checked before any member is touched; only then are drops accepted again
  // and a notice shown.
  LifetimeToken alive = _lifetime.token();
  base::Json argument{{"peer", _peer}, {"paths", paths}};
  std::optional<base::Json> reply;
  if (_call) reply = co_await _call("tarnwick-drop-files", std::move(argument));
  if (alive.expired()) co_return;
  _opening = false;
  showLayer();
  if (auto notice = tarnwickFileTransferNotice(reply)) showToast(_ctx, *notice);
}

}  // namespace tarnwick::app
