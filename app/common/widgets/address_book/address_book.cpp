/*
 * Builds two account views, one for the address book with its tags and one for device groups and
 * users, each beside the peers that match the current pick. Both work the same way: the
 * constructor listens to the models' reactive values, and a change throws the whole body away and
 * builds a new one from what the models hold then. Controls mostly write to a model or a core
 * option, and a listener brings the result back to the screen. The models are held by reference
 * and must outlive the views, whose destructors remove the listeners.
 */
#include "app/common/widgets/address_book/address_book.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/common.h"
#include "app/common/ffi.h"
#include "app/common/shell_context.h"
#include "app/common/widgets/address_book/address_book_rules.h"
#include "app/common/widgets/address_book/tag_chip_menu.h"
#include "app/common/widgets/custom_alert_dialog.h"
#include "app/common/widgets/dialog_parts.h"
#include "app/common/widgets/error_banner.h"
#include "app/common/widgets/login/login.h"
#include "app/common/widgets/overlay_dialog_manager.h"
#include "app/common/widgets/peer_card/peer_card_grid.h"
#include "app/common/widgets/toast.h"
#include "app/models/ab_model.h"
#include "app/models/account_core.h"
#include "app/models/group_model.h"
#include "app/models/peer_model.h"
#include "app/models/user_model.h"

namespace tarnwick::app {

namespace {

using Manager = OverlayDialogManager;

QString q(const std::string& s) { return QString::fromStdString(s); }

// Registers onChange and queues the matching unlisten. The value is captured by reference, so it
// has to live until unlisten has run, which the views do in their destructors.
template <class T, class F>
void watch(std::vector<std::function<void()>>& unlisten, Reactive<T>& value, F onChange) {
  const int id = value.listen([onChange](const T&) { onChange(); });
  unlisten.push_back([&value, id] { value.unlisten(id); });
}

// A view rebuilds on its peer list's changes too (online states, reloads).
void watchList(std::vector<std::function<void()>>& unlisten, models::Peers* list, std::function<void()> onChange) {
  if (!list) return;
  const int id = list->addListener(std::move(onChange));
  unlisten.push_back([list, id] { list->removeListener(id); });
}

// The peers that pass `filter`, shown by the page's own peer view when it gave one, else as
// cards in a grid; nothing in a window without the peer cards' core calls.
QWidget* peersOf(ShellContext& ctx, const PeersArea& area, std::function<bool(const Peer&)> filter, const std::vector<Peer>& source,
                 models::AbModel* ab, models::PeerTabIndex tab) {
  if (area) return area(std::move(filter));
  auto env = PeerCardEnv::of(ctx, ab);
  if (!env) return nullptr;
  std::vector<Peer> shown;
  for (const auto& p : source)
    if (filter(p)) shown.push_back(p);
  return new PeerCardGrid(*env, std::move(shown), tab);
}

// Splits a 0xAARRGGBB value into the r, g, b, a order of a Qt style sheet, with alpha from 0 to
// 255: 0xFF9C27B0 becomes "rgba(156,39,176,255)". The masks also drop the sign bits that shifting
// a negative value brings in.
QString colorCss(std::int64_t argb) {
  return QString("rgba(%1,%2,%3,%4)").arg((argb >> 16) & 0xFF).arg((argb >> 8) & 0xFF).arg(argb & 0xFF).arg((argb >> 24) & 0xFF);
}

// The chip's dot of 8 × 8 before its name.
QIcon tagDot(std::uint32_t argb) {
  QPixmap dot(16, 16);
  // Sixteen device pixels at ratio 2 make 8 × 8 logical ones, so the ellipse below fills the
  // pixmap. The ratio is set before the painter starts, because the painter takes its scale from
  // the pixmap.
  dot.setDevicePixelRatio(2);
  dot.fill(Qt::transparent);
  QPainter p(&dot);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(argb));
  p.drawEllipse(QRectF(0, 0, 8, 8));
  return QIcon(dot);
}

// Gives the body that stands in for the normal one, or null when the user is signed in and no
// network error is set. Sign-in is tested first, so a signed-out user gets the login button even
// if an error is stored too.
QWidget* signedOutOrError(ShellContext& ctx, models::UserModel& user) {
  if (!user.isLogin()) {
    auto* box = new QWidget;
    auto* l = new QVBoxLayout(box);
    auto* login = new QPushButton(q(translate(ctx, "Login")));
    login->setObjectName("accountLogin");
    QObject::connect(login, &QPushButton::clicked, [&user] { loginDialog(user); });
    l->addStretch();
    l->addWidget(login, 0, Qt::AlignHCenter);
    l->addStretch();
    return box;
  }
  if (!user.networkError.get().empty()) {
    AccountErrorState state;
    state.failureFromServerReply = user.isServerError.get();
    state.errorText = user.networkError.get();
    state.refreshCurrentUser = [&user] {
      auto running = user.refreshCurrentUser();
      (void)running;
    };
    return netWorkErrorWidget(ctx, state);
  }
  return nullptr;
}

// The old body leaves the view at once (a control of it may be running its own click) and
// is deleted once the loop is back.
void dropBody(QWidget* body, std::vector<QPointer<QWidget>>& dropped) {
  if (!body) return;
  body->hide();
  // Without a parent the body is no longer found by the view's findChild, nor deleted along with
  // the view, which is why it's noted in dropped.
  body->setParent(nullptr);
  body->deleteLater();
  // QPointer turns null when its widget is deleted, so entries whose deferred deletion has run are
  // cleared here and the list stays short.
  std::erase_if(dropped, [](const QPointer<QWidget>& w) { return w.isNull(); });
  dropped.emplace_back(body);
}

// The row doesn't hide itself: onClose clears the error in the model. For the push and group load
// errors the listener then rebuilds the view without the row, inside this button's own click,
// which the deferred deletion in dropBody allows.
QWidget* banner(ShellContext& ctx, const std::string& text, const char* name, std::function<void()> onClose) {
  auto* row = new QWidget;
  row->setObjectName(name);
  auto* l = new QHBoxLayout(row);
  auto* label = errorLine(ctx, q(text), name);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setToolTip(q(text));
  l->addWidget(label, 1);
  auto* close = new QPushButton("×");
  close->setFlat(true);
  QObject::connect(close, &QPushButton::clicked, onClose);
  l->addWidget(close);
  return row;
}

}  // namespace

// ---- the address-book view ----

AddressBookView::AddressBookView(ShellContext& ctx, models::UserModel& user, models::AbModel& ab, QWidget* parent,
                                 PeersArea peersArea)
    : QWidget(parent), ctx_(ctx), user_(user), ab_(ab), peersArea_(std::move(peersArea)) {
  setObjectName("addressBook");
  new QVBoxLayout(this);
  auto again = [this] { rebuild(); };
  watch(unlisten_, user_.userNameValue, again);
  watch(unlisten_, user_.networkError, again);
  watch(unlisten_, ab_.booksChanged, again);
  watch(unlisten_, ab_.currentNameValue, again);
  watch(unlisten_, ab_.listPullError, again);
  watch(unlisten_, ab_.legacyMode, again);
  watch(unlisten_, ab_.filterByIntersection, again);
  watch(unlisten_, ab_.sortTags, again);
  watchList(unlisten_, ab_.peersModel, again);
  rebuild();
}

AddressBookView::~AddressBookView() {
  // Listeners on the models go first, so that they can't call rebuild on a view being torn down.
  for (auto& u : unlisten_) u();
  // Bodies still waiting for deleteLater are deleted now, because their handlers capture this and
  // must not run after the view is gone. Those already deleted are null here, and deleting null
  // does nothing.
  for (auto& w : dropped_) delete w.data();
}

void AddressBookView::rebuild() {
  // A change raised while a body is being built calls rebuild again through the listeners. Such a
  // nested call is dropped, not queued; without the guard it would replace body_ in the middle of
  // the outer build.
  if (rebuilding_) return;
  rebuilding_ = true;
  dropBody(body_, dropped_);
  body_ = buildBody();
  layout()->addWidget(body_);
  body_->show();
  rebuilding_ = false;
}

// Returns the body for the present state without a parent; rebuild puts it in the layout. For a
// signed-in user it also puts six listeners on the current book, which are tied to the life of the
// box.
QWidget* AddressBookView::buildBody() {
  if (auto* other = signedOutOrError(ctx_, user_)) return other;
  auto* box = new QWidget;
  auto* col = new QVBoxLayout(box);
  BaseAb& book = ab_.current();
  // The current book's own values rebuild the view too; the book may be replaced, so these
  // listeners go with the body.
  auto again = [this] { rebuild(); };
  const int a = book.peers.listen([again](const auto&) { again(); });
  const int b = book.tags.listen([again](const auto&) { again(); });
  const int c = book.selectedTags.listen([again](const auto&) { again(); });
  const int d = book.abLoading.listen([again](const auto&) { again(); });
  const int e = book.pullError.listen([again](const auto&) { again(); });
  const int f = book.pushError.listen([again](const auto&) { again(); });
  QObject::connect(box, &QObject::destroyed, [this, ptr = &book, a, b, c, d, e, f] {
    // The book may be gone already (a reset empties the model before the body goes).
    bool held = ptr == &ab_.current();
    // The pointer is compared with the books the model still holds and isn't dereferenced unless
    // one of them matches.
    for (const auto& [name, held_book] : ab_.addressBooks) held = held || held_book.get() == ptr;
    if (!held) return;
    ptr->peers.unlisten(a);
    ptr->tags.unlisten(b);
    ptr->selectedTags.unlisten(c);
    ptr->abLoading.unlisten(d);
    ptr->pullError.unlisten(e);
    ptr->pushError.unlisten(f);
  });
  const bool loading = book.abLoading.get();
  // The bar is for a first load. A reload of a book that already has content leaves its peers on
  // screen without one.
  if (loading && ab_.currentAbEmpty()) col->addWidget(thinProgressBar());
  if (!loading && !ab_.abPullError().empty()) col->addWidget(banner(ctx_, ab_.abPullError(), "abPullError", [this] { ab_.clearPullErrors(); }));
  if (!loading && !book.pushError.get().empty())
    col->addWidget(banner(ctx_, book.pushError.get(), "abPushError", [&book] { book.pushError.set(""); }));

  auto* row = new QHBoxLayout;
  col->addLayout(row, 1);
  auto* panel = new QWidget;
  panel->setObjectName("abTagPanel");
  panel->setFixedWidth(200);
  panel->setStyleSheet("#abTagPanel { border: 1px solid rgba(128,128,128,60); border-radius: 12px; }");
  auto* pl = new QVBoxLayout(panel);
  const bool writable = ab_.writable(book);
  // No selector in legacy mode, nor while the current name matches no book, since there would be
  // no entry to mark as chosen.
  if (!ab_.legacyMode.get() && ab_.bookNamed(ab_.currentNameValue.get())) {
    auto* selector = new QComboBox;
    selector->setObjectName("abSelector");
    int index = 0, chosen = 0;
    // An empty name stands for a separator, which takes a row of its own in the combo box, so
    // index counts both kinds: with "My address book", "", "A", "b" the entry "A" is row 2, and
    // chosen must be 2 to select it.
    for (const auto& name : bookSelectorItems(ab_.addressBookNames())) {
      if (name.empty()) {
        selector->insertSeparator(index++);
        continue;
      }
      selector->addItem(q(ab_.translatedName(name)), q(name));
      selector->setItemData(index, q(ab_.translatedName(name)), Qt::ToolTipRole);
      if (name == ab_.currentNameValue.get()) chosen = index;
      ++index;
    }
    selector->setCurrentIndex(chosen);
    selector->setEnabled(!ctx_.core().mainIsOptionFixed("current-ab-name").value_or(false));
    // activated is emitted for a choice by the user and not when code sets the index. The real
    // name comes from the item data, as the label is translated.
    QObject::connect(selector, qOverload<int>(&QComboBox::activated), [this, selector](int i) {
      const std::string name = selector->itemData(i).toString().toStdString();
      auto choosing = ab_.setCurrentName(name);
      (void)choosing;
      const std::string key = "current-ab-name";
      auto writing = ab_.core().setLocalUiOption(key, name);
      (void)writing;
    });
    pl->addWidget(selector);
  }
  auto* header = new QHBoxLayout;
  header->addWidget(new QLabel(q(translate(ctx_, "Tags"))), 1);
  auto* more = new QPushButton("⋯");
  more->setObjectName("abTagMenu");
  more->setFlat(true);
  QObject::connect(more, &QPushButton::clicked, [this, more] { showTagMenu(more); });
  header->addWidget(more);
  pl->addLayout(header);
  std::vector<std::string> names = book.tags.get();
  // Sorting works on the copy, so the book keeps its own order. The untagged entry goes in
  // afterwards and therefore stays first.
  if (ab_.sortTags.get()) std::sort(names.begin(), names.end());
  names.insert(names.begin(), kUntaggedTag);
  const auto selected = book.selectedTags.get();
  auto* chips = new QVBoxLayout;
  for (const auto& tag : names) {
    const bool on = std::find(selected.begin(), selected.end(), tag) != selected.end();
    const auto color = ab_.getCurrentAbTagColor(tag);
    auto* chip = new QPushButton(q(tag == kUntaggedTag ? translate(ctx_, kUntaggedTag) : tag));
    if (tag != kUntaggedTag) {
      // A selected chip has the tag's colour as its background, where a dot of the same colour
      // would vanish, so the dot turns white.
      chip->setIcon(tagDot(on ? 0xFFFFFFFF : static_cast<std::uint32_t>(color)));
      chip->setIconSize(QSize(8, 8));
    }
    chip->setObjectName(q("tag_" + tag));
    chip->setCheckable(true);
    chip->setChecked(on);
    chip->setStyleSheet(on ? "QPushButton { background-color: " + colorCss(color) + "; color: white; border-radius: 4px; padding: 2px 6px; }"
                           : "QPushButton { border-radius: 4px; padding: 2px 6px; color: palette(text); }");
    // A click toggles the tag in a copy and sets the list as a whole: with Office selected,
    // clicking Lab gives {Office, Lab}, and clicking Office then leaves {Lab}. The set notifies
    // the listener added above, which rebuilds chips and peers while this chip's click is still
    // running.
    QObject::connect(chip, &QPushButton::clicked, [&book, tag] {
      auto list = book.selectedTags.get();
      auto it = std::find(list.begin(), list.end(), tag);
      if (it != list.end()) list.erase(it);
      else list.push_back(tag);
      book.selectedTags.set(std::move(list));
    });
    // The untagged entry isn't a tag of the book, and a read-only book can't be edited, so neither
    // gets the menu.
    if (writable && tag != kUntaggedTag) attachTagChipMenu(ctx_, ab_, chip, tag);
    chips->addWidget(chip, 0, Qt::AlignLeft);
  }
  pl->addLayout(chips);
  pl->addStretch();
  if (!ab_.legacyMode.get() && !book.isDummy()) {
    auto* ab = dynamic_cast<Ab*>(&book);
    std::string permission = book.isPersonal() ? translate(ctx_, "Personal")
                                               : (ab ? shareRuleDesc(ctx_, ab->profile().rule) + " · " + translate(ctx_, "Owner") + ": " + ab->profile().owner : "");
    auto* perm = new QLabel(q(permission));
    perm->setObjectName("abPermission");
    perm->setAlignment(Qt::AlignRight);
    pl->addWidget(perm);
  }
  row->addWidget(panel);
  const bool intersection = ab_.filterByIntersection.get();
  // The selection and the mode are copied into the filter, since the page's own view may keep it
  // after this function returns. A change of either leads to a rebuild with a new filter.
  auto filter = [selected, intersection](const Peer& p) { return hitTag(selected, p.tags, intersection); };
  const std::vector<Peer>& source = ab_.peersModel ? ab_.peersModel->peers : book.peers.get();
  if (QWidget* peers = peersOf(ctx_, peersArea_, filter, source, &ab_, models::PeerTabIndex::ab)) {
    peers->setObjectName("abPeers");
    row->addWidget(peers, 1);
  }
  return box;
}

// Opens the menu under the anchor and returns when it's closed, as exec runs its own event loop.
// An action may change a watched value and so drop the body that holds the anchor; the menu has
// the view as its parent and isn't affected.
void AddressBookView::showTagMenu(QWidget* anchor) {
  QMenu menu(this);
  BaseAb& book = ab_.current();
  const bool writable = ab_.writable(book);
  if (writable) {
    menu.addAction(q(translate(ctx_, "Add ID")), [this] { addIdDialog(); });
    menu.addAction(q(translate(ctx_, "Add Tag")), [this] { addTagDialog(); });
  }
  menu.addAction(q(translate(ctx_, "Unselect all tags")), [this] { ab_.unsetSelectedTags(); });
  auto toggle = [&](const char* text, bool on, std::function<void(bool)> set) {
    auto* a = menu.addAction(q(translate(ctx_, text)));
    a->setCheckable(true);
    a->setChecked(on);
    QObject::connect(a, &QAction::triggered, [set](bool v) { set(v); });
  };
  if (ab_.legacyMode.get())
    toggle("Sort tags", ab_.sortTags.get(), [this](bool v) {
      const std::string key = "sync-ab-tags", value = v ? std::string("Y") : defaultOptionNo(ctx_);
      auto w = ctx_.core().mainSetLocalOption(key, value);
      (void)w;
      ab_.sortTags.set(v);
    });
  if (writable)
    toggle("Sync with recent sessions", ab_.shouldSyncAb(), [this](bool v) {
      auto w = ab_.setShouldAsync(v);
      (void)w;
    });
  // The option keeps the choice, and setting the reactive value rebuilds the view, where hitTag
  // filters by the new mode. With A and B selected, a peer tagged A alone is shown when this is
  // off and hidden when it's on.
  toggle("Filter by intersection", ab_.filterByIntersection.get(), [this](bool v) {
    const std::string key = "filter-ab-by-intersection", value = v ? std::string("Y") : defaultOptionNo(ctx_);
    auto w = ctx_.core().mainSetLocalOption(key, value);
    (void)w;
    ab_.filterByIntersection.set(v);
  });
  if (!ab_.legacyMode.get() && writable) {
    menu.addSeparator();
    QAction* console = menu.addAction(q(translate(ctx_, "ab_web_console_tip")));
    console->setObjectName("abWebConsole");
    QObject::connect(console, &QAction::triggered, [this] { openWebConsole(); });
  }
  menu.exec(anchor->mapToGlobal(QPoint(0, anchor->height())));
}

void AddressBookView::openWebConsole() {
  // The lambda captures nothing and takes what it needs as parameters: a coroutine copies its
  // parameters into its frame, while captures live in the lambda object, which is gone once
  // openWebConsole returns. Reference parameters stay references, so ctx and ab have to outlive
  // the wait.
  auto open = [](QPointer<AddressBookView> self, ShellContext& ctx, models::AbModel& ab) -> QCoro::Task<void> {
    auto server = co_await ab.core().mainGetApiServer();
    // The view may have been closed during the wait, and self is null then. Without a value in
    // server there is no address to open.
    if (!self || !server) co_return;
    // Only an address the browser can open: http or https with a host.
    const QUrl url(q(*server), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || (url.scheme() != "https" && url.scheme() != "http")) co_return;
    if (ctx.launchUrl) ctx.launchUrl(url.toString().toStdString());
  };
  open(this, ctx_, ab_);
}

void AddressBookView::addTagDialog() {
  auto text = std::make_shared<QString>();
  ctx_.globalFFI().dialogManager().show<bool>([this, text](Manager::SetState, Manager::Close<bool> close, QWidget*) -> QWidget* {
    auto* content = new QWidget;
    auto* l = new QVBoxLayout(content);
    l->addWidget(translatedText(ctx_, "whitelist_sep", true));
    auto* edit = new QPlainTextEdit(*text);
    edit->setObjectName("addTagText");
    QObject::connect(edit, &QPlainTextEdit::textChanged, [edit, text] { *text = edit->toPlainText(); });
    l->addWidget(edit);
    // Text without any tag closes the dialog as if cancelled. A reserved name stops the whole
    // input, not just that piece, and leaves the dialog open so that the text can be corrected.
    auto submit = [this, text, close] {
      const auto pieces = splitTagText(text->trimmed().toStdString());
      if (pieces.empty()) {
        close(false);
        return;
      }
      // The untagged entry is shown under its translation, so both that and the internal name are
      // refused; a tag with either would look like the built-in entry.
      const std::string refusedNames[] = {std::string(kUntaggedTag), translate(ctx_, kUntaggedTag)};
      for (const std::string& refused : refusedNames) {
        if (std::find(pieces.begin(), pieces.end(), refused) != pieces.end()) {
          showErrorToast(ctx_, "Tag name cannot be \"" + refused + "\"");
          return;
        }
      }
      // The dialog closes without waiting for the outcome, so true means that adding was started.
      auto adding = ab_.addTags(pieces);
      (void)adding;
      close(true);
    };
    CustomAlertDialogParams p;
    p.title = dialogTitle(ctx_, "Add Tag");
    p.content = content;
    p.contentMaxWidth = 500;
    p.actions = {outlinedButton(ctx_, "Cancel", [close] { close(false); }), filledButton(ctx_, "OK", submit)};
    p.onSubmit = submit;
    p.onCancel = [close] { close(false); };
    return new CustomAlertDialog(ctx_, std::move(p));
  });
}

void AddressBookView::addIdDialog() {
  if (ab_.isCurrentAbFull()) return;
  // Outlives a single build of the dialog: setState runs the builder again, which makes new
  // widgets and fills them from here, so typed text and chosen tags survive an error message.
  struct State {
    QString id, alias, password, note;
    std::vector<std::string> tags;
    std::optional<std::string> error;
    bool submitting = false;
  };
  auto st = std::make_shared<State>();
  const bool shared = !ab_.current().isPersonal();
  const auto bookTags = ab_.current().tags.get();
  ctx_.globalFFI().dialogManager().show<bool>(
      [this, st, shared, bookTags](Manager::SetState setState, Manager::Close<bool> close, QWidget*) -> QWidget* {
        auto* content = new QWidget;
        auto* l = new QVBoxLayout(content);
        // value points into the shared State, which the builder and submit keep alive. An edit is
        // written there at once, so submit needs no access to the widgets.
        auto field = [&](const char* name, const std::string& label, QString* value, bool hidden) {
          auto* r = new QHBoxLayout;
          auto* lab = new QLabel(q(label));
          lab->setMinimumWidth(100);
          r->addWidget(lab);
          auto* e = new QLineEdit(*value);
          e->setObjectName(name);
          e->setMinimumWidth(200);
          if (hidden) e->setEchoMode(QLineEdit::Password);
          QObject::connect(e, &QLineEdit::textChanged, [value](const QString& t) { *value = t; });
          r->addWidget(e);
          l->addLayout(r);
        };
        field("addIdId", "* ID", &st->id, false);
        if (st->error) l->addWidget(errorLine(ctx_, q(*st->error), "addIdError"));
        field("addIdAlias", translate(ctx_, "Alias"), &st->alias, false);
        // Asked for in shared books alone; for a personal book submit passes an empty password.
        if (shared) field("addIdPassword", translate(ctx_, "Password"), &st->password, true);
        field("addIdNote", translate(ctx_, "Note"), &st->note, false);
        if (!bookTags.empty()) {
          l->addWidget(new QLabel(q(translate(ctx_, "Tags"))));
          for (const auto& tag : bookTags) {
            auto* chip = new QPushButton(q(tag));
            chip->setCheckable(true);
            chip->setChecked(std::find(st->tags.begin(), st->tags.end(), tag) != st->tags.end());
            QObject::connect(chip, &QPushButton::clicked, [st, tag] {
              auto it = std::find(st->tags.begin(), st->tags.end(), tag);
              if (it != st->tags.end()) st->tags.erase(it);
              else st->tags.push_back(tag);
            });
            l->addWidget(chip, 0, Qt::AlignLeft);
          }
        }
        if (shared) l->addWidget(translatedText(ctx_, "share_warning_tip", true));
        if (st->submitting) l->addWidget(thinProgressBar());
        auto submit = [this, st, shared, setState, close] {
          st->submitting = true;
          st->error.reset();
          // Blanks inside the ID go too: "123 456 789" becomes "123456789", and the duplicate
          // check below compares that form.
          const std::string id = trimID(st->id.toStdString());
          if (id.empty()) {
            close(false);
            return;
          }
          if (ab_.idContainByCurrent(id)) {
            // Reset before setState, as the new build would otherwise show the progress bar beside
            // the error.
            st->submitting = false;
            st->error = translate(ctx_, "ID already exists");
            setState([] {});
            return;
          }
          // No captures, as in openWebConsole: the shared_ptr and the strings are copied into the
          // coroutine's frame and stay valid after the click handler has returned.
          auto run = [](models::AbModel& ab, std::shared_ptr<State> st, std::string id, bool shared, Manager::SetState setState,
                        Manager::Close<bool> close) -> QCoro::Task<void> {
            const std::string alias = st->alias.trimmed().toStdString();
            const std::string password = shared ? st->password.toStdString() : std::string();
            // At most 300 UTF-16 units are kept; a longer note is cut without a message.
            const std::string note = st->note.left(300).toStdString();
            const std::vector<std::string> tags = st->tags;
            auto result = co_await ab.addIdToCurrent(id, alias, password, tags, note);
            // No value means success. Otherwise result holds the error text, and the dialog stays
            // open with it and the user's input.
            if (!result) {
              close(true);
              co_return;
            }
            st->submitting = false;
            st->error = *result;
            setState([] {});
          };
          auto running = run(ab_, st, id, shared, setState, close);
          (void)running;
        };
        CustomAlertDialogParams p;
        p.title = dialogTitle(ctx_, "Add ID");
        p.content = content;
        p.contentMaxWidth = 500;
        p.actions = {outlinedButton(ctx_, "Cancel", [close] { close(false); }), filledButton(ctx_, "OK", submit)};
        p.onSubmit = submit;
        p.onCancel = [close] { close(false); };
        return new CustomAlertDialog(ctx_, std::move(p));
      });
}

// ---- the device-group view ----

MyGroupView::MyGroupView(ShellContext& ctx, models::UserModel& user, models::GroupModel& group, QWidget* parent,
                         PeersArea peersArea)
    : QWidget(parent), ctx_(ctx), user_(user), group_(group), peersArea_(std::move(peersArea)) {
  setObjectName("myGroup");
  new QVBoxLayout(this);
  auto again = [this] { rebuild(); };
  watch(unlisten_, user_.userNameValue, again);
  watch(unlisten_, user_.networkError, again);
  watch(unlisten_, group_.groupLoading, again);
  watch(unlisten_, group_.groupLoadError, again);
  watch(unlisten_, group_.deviceGroups, again);
  watch(unlisten_, group_.users, again);
  watch(unlisten_, group_.peers, again);
  watch(unlisten_, group_.selectedAccessibleItemName, again);
  watch(unlisten_, group_.isSelectedDeviceGroup, again);
  watchList(unlisten_, group_.peersModel, again);
  rebuild();
}

MyGroupView::~MyGroupView() {
  for (auto& u : unlisten_) u();
  for (auto& w : dropped_) delete w.data();
}

void MyGroupView::rebuild() {
  if (rebuilding_) return;
  rebuilding_ = true;
  dropBody(body_, dropped_);
  body_ = signedOutOrError(ctx_, user_);
  // The bar replaces the view just while there is nothing to show; with groups, users or peers
  // from before, a reload keeps them visible.
  if (!body_ && group_.groupLoading.get() && group_.deviceGroups.get().empty() && group_.users.get().empty() && group_.peers.get().empty()) {
    body_ = thinProgressBar();
  }
  if (!body_) {
    body_ = new QWidget;
    auto* col = new QVBoxLayout(body_);
    if (!group_.groupLoading.get() && !group_.groupLoadError.get().empty())
      col->addWidget(banner(ctx_, group_.groupLoadError.get(), "groupLoadError", [this] { group_.groupLoadError.set(""); }));
    auto* row = new QHBoxLayout;
    col->addLayout(row, 1);
    auto* panel = new QWidget;
    panel->setFixedWidth(150);
    auto* pl = new QVBoxLayout(panel);
    auto* search = new QLineEdit(q(group_.searchAccessibleItemNameText.get()));
    search->setObjectName("groupSearch");
    search->setPlaceholderText(q(translate(ctx_, "Search")));
    QObject::connect(search, &QLineEdit::textEdited, [this](const QString& t) {
      group_.selectedAccessibleItemName.set("");
      group_.searchAccessibleItemNameText.set(t.toStdString());
    });
    pl->addWidget(search);
    auto* list = new QListWidget;
    list->setObjectName("groupItems");
    std::string s = group_.searchAccessibleItemNameText.get();
    // Lowered once here and compared with lowered copies in has. The cast matters: tolower is
    // undefined for the negative values that bytes above 0x7F have where char is signed.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto has = [&](std::string text) {
      for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s.empty() || text.find(s) != std::string::npos;
    };
    // Filtered before the labels are made, because groupUserLabel compares a user with the others
    // on the list: beside another user shown as "Team", ann becomes "Team (@ann)"; without one she
    // stays "Team".
    std::vector<UserPayload> listedUsers;
    for (const auto& u : group_.users.get())
      if (has(u.name) || has(u.displayNameOrName())) listedUsers.push_back(u);
    const auto& selected = group_.selectedAccessibleItemName.get();
    for (const auto& g : group_.deviceGroups.get()) {
      if (!has(g.name)) continue;
      auto* item = new QListWidgetItem("▦ " + q(g.name));
      // The visible text carries a sign or suffix, so the click handler reads the plain name from
      // the data. The second role tells groups from users, which may share a name.
      item->setData(Qt::UserRole, q(g.name));
      item->setData(Qt::UserRole + 1, true);
      list->addItem(item);
      if (group_.isSelectedDeviceGroup.get() && selected == g.name) item->setSelected(true);
    }
    for (const auto& u : listedUsers) {
      std::string label = groupUserLabel(u, listedUsers);
      if (u.name == user_.userName()) label += "  (" + translate(ctx_, "Me") + ")";
      auto* item = new QListWidgetItem(q(label));
      item->setData(Qt::UserRole, q(u.name));
      item->setData(Qt::UserRole + 1, false);
      list->addItem(item);
      if (!group_.isSelectedDeviceGroup.get() && selected == u.name) item->setSelected(true);
    }
    QObject::connect(list, &QListWidget::itemClicked, [this](QListWidgetItem* item) {
      // The name is read before the sets, since they can rebuild the view and drop this list.
      // Clicking the entry already picked clears the pick.
      const std::string name = item->data(Qt::UserRole).toString().toStdString();
      group_.isSelectedDeviceGroup.set(item->data(Qt::UserRole + 1).toBool());
      group_.selectedAccessibleItemName.set(group_.selectedAccessibleItemName.get() == name ? std::string() : name);
    });
    pl->addWidget(list, 1);
    row->addWidget(panel);
    auto filter = [this, selected](const Peer& p) {
      return groupPeerShown(p, group_.searchAccessibleItemNameText.get(), selected, group_.isSelectedDeviceGroup.get(), group_.users.get(),
                            group_.deviceGroups.get());
    };
    const std::vector<Peer>& source = group_.peersModel ? group_.peersModel->peers : group_.peers.get();
    if (QWidget* peers = peersOf(ctx_, peersArea_, filter, source, nullptr, models::PeerTabIndex::group)) {
      peers->setObjectName("groupPeers");
      row->addWidget(peers, 1);
    }
  }
  layout()->addWidget(body_);
  body_->show();
  rebuilding_ = false;
}

}  // namespace tarnwick::app
