/*
 * Builds the address-book view and the device-group view, whose whole body is thrown away and
 * built again from the models on each watched change. Clicks and typing write to the models'
 * reactive values; their listeners call rebuild(), which drops the old body, builds a new one and
 * filters the peers by the current tags or group selection. An old body is only deleted once the
 * event loop is back, because the control that caused the change often sits inside it. Listeners
 * are handed back in the destructors, so the models must outlive the views. The dialogs for tags
 * and IDs keep what was typed in shared state, outside their widgets.
 */
#include "app/views/address_book/address_book.h"

#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QUrl>
#include <QVBoxLayout>

#include "app/shell/async_errors.h"
#include "app/shell/common.h"
#include "app/shell/colors.h"
#include "app/shell/ffi.h"
#include "app/shell/formatter/id_formatter.h"
#include "app/shell/images.h"
#include "app/shell/refresh_wrapper.h"
#include "app/shell/theme.h"
#include "app/shell/themed_icon.h"
#include "app/shell/shell_context.h"
#include "app/views/address_book/address_book_rules.h"
#include "app/views/address_book/flow_layout.h"
#include "app/views/address_book/tag_chip_menu.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/dialog_parts.h"
#include "app/shell/widgets/error_banner.h"
#include "app/views/login/login.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/views/peer_card/peer_card_grid.h"
#include "app/shell/widgets/toast.h"
#include "app/shell/widgets/tag_chip.h"
#include "app/models/ab_model.h"
#include "app/models/account_core.h"
#include "app/models/group_model.h"
#include "app/models/peer_model.h"
#include "app/models/peer_tab_model.h"
#include "app/models/peer_view_state.h"
#include "app/models/user_model.h"
#include "app/shell/text_helpers.h"

namespace tarnwick::app {

namespace {

using Manager = OverlayDialogManager;

// A one-line name cut with an ellipsis to the room it is given, whatever that becomes.
class ElidedNameLabel final : public QLabel {
 public:
  // The full text is set first, so the label has a size hint before the first resize cuts it.
  explicit ElidedNameLabel(QString full) : full_(std::move(full)) { setText(full_); }

 protected:
  // The cut is always made from full_, not from the text on show, so a label that grows again gets
  // its lost letters back.
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    const QString shown = fontMetrics().elidedText(full_, Qt::ElideRight, std::max(1, contentsRect().width()));
    // Setting a text makes the layout measure again, so an unchanged cut is left alone.
    if (shown != text()) setText(shown);
  }

 private:
  QString full_;
};

// The panel's secondary glyphs: the theme's text, dimmed, taken from the palette when painted.
const IconInk kPanelGlyphInk = IconInk::dimmed(QPalette::WindowText, 0.7);

using text_helpers::q;

// A dialog's first field: it takes the focus when the dialog shows, unless another control
// of the same dialog took it first, so that typing goes into it at once.
class FirstField final : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;

 protected:
  // Climbs to the nearest enclosing dialog and gives way only if the focus is on a control inside
  // it. Focus on the dialog itself does not count as taken, and a field outside such a dialog
  // simply takes the focus.
  void showEvent(QShowEvent* event) override {
    QLineEdit::showEvent(event);
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
      if (!dynamic_cast<CustomAlertDialog*>(w)) continue;
      auto* focused = QApplication::focusWidget();
      if (!focused) focused = window()->focusWidget();  // the window's, while it is not active
      if (focused && focused != w && w->isAncestorOf(focused)) return;
      break;
    }
    setFocus(Qt::OtherFocusReason);
  }
};

// The book list's search field keeps the typing and lends the list its keys: Up and Down move
// the current book among the ones listed (the divider is skipped), Enter picks it.
class BookSearchKeys final : public QObject {
 public:
  // The filter is installed on the search field by the caller, which also passes the field as
  // parent, so that both go together.
  BookSearchKeys(QListWidget* list, std::function<void(QListWidgetItem*)> pick, QObject* parent)
      : QObject(parent), list_(list), pick_(std::move(pick)) {}

 protected:
  // Returning true keeps the key from the line edit; everything other than the arrows and Enter
  // still reaches it as typing.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Down || key == Qt::Key_Up) {
      step(key == Qt::Key_Down ? 1 : -1);
      return true;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      QListWidgetItem* item = list_->currentItem();
      // After a search the list may have no current row, so Enter then takes the first enabled
      // one. With nothing listed, Enter is swallowed and picks nothing.
      if (!item || !(item->flags() & Qt::ItemIsEnabled)) item = firstFrom(0, 1);
      if (item) pick_(item);
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  // Scans from `row` in steps of `direction` (1 or -1) for an enabled item and gives null once it
  // runs off either end, so a start outside the list is fine.
  QListWidgetItem* firstFrom(int row, int direction) const {
    for (int i = row; i >= 0 && i < list_->count(); i += direction)
      if (list_->item(i)->flags() & Qt::ItemIsEnabled) return list_->item(i);
    return nullptr;
  }
  // With no current row (-1), Down starts at the top and Up at the bottom. Otherwise the search
  // starts one row further on: with a divider at row 1, Down from row 0 tries 1, skips it and
  // lands on 2. At either end nothing is found and the current row stays.
  void step(int direction) {
    const int from = list_->currentRow();
    QListWidgetItem* next = from < 0 ? firstFrom(direction > 0 ? 0 : list_->count() - 1, direction) : firstFrom(from + direction, direction);
    if (!next) return;
    list_->setCurrentItem(next);
    list_->scrollToItem(next);
  }

  QListWidget* list_;
  std::function<void(QListWidgetItem*)> pick_;
};

// Registers onChange on a reactive value and appends the matching removal to `unlisten`. The
// removal holds a reference to the value, so the value must still exist when the owner runs the
// list in its destructor.
template <class T, class F>
void watch(std::vector<std::function<void()>>& unlisten, Reactive<T>& value, F onChange) {
  const int id = value.listen([onChange](const T&) { onChange(); });
  unlisten.push_back([&value, id] { value.unlisten(id); });
}

// A view rebuilds on its peer list's changes too (online states, reloads).
void watchList(std::vector<std::function<void()>>& unlisten, models::Peers* list, std::function<void()> onChange) {
  // A model without a peer list adds neither a listener nor a removal.
  if (!list) return;
  const int id = list->addListener(std::move(onChange));
  unlisten.push_back([list, id] { list->removeListener(id); });
}

// The peers that pass `filter`, shown by the page's own peer view when it gave one, else as
// cards in a grid; nothing in a window without the peer cards' core calls.
QWidget* peersOf(ShellContext& ctx, const PeersArea& area, std::function<bool(const Peer&)> filter, const std::vector<Peer>& source,
                 models::AbModel* ab, models::PeerTabIndex tab) {
  // A page with its own peer view gets only the filter; the source list, the book and the tab
  // matter just for the grid below.
  if (area) return area(std::move(filter));
  auto env = PeerCardEnv::of(ctx, ab);
  // Callers must expect null and then leave the peer area out of their row.
  if (!env) return nullptr;
  std::vector<Peer> shown;
  for (const auto& p : source)
    if (filter(p)) shown.push_back(p);
  return new PeerCardGrid(*env, std::move(shown), tab);
}

// Gives the body to show in place of the peers, or null when the user is signed in and has no
// network error. Being signed out comes first, so an error left over is not shown above the login
// button. The caller takes the widget into its layout, which then owns it.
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
    // The state holds copies of this moment's values; the views watch networkError and build a
    // fresh widget when it changes.
    AccountErrorState state;
    state.failureFromServerReply = user.isServerError.get();
    state.errorText = user.networkError.get();
    state.refreshCurrentUser = [&user] {
      runDetached(user.refreshCurrentUser());
    };
    return netWorkErrorWidget(ctx, state);
  }
  return nullptr;
}

// A body without peers (signed out, the account's error) leaves nothing to select: peers that
// the tab's list published before must not stay selectable, nor a selection of them deletable.
void forgetShownPeers(ShellContext& ctx, models::PeerTabIndex tab) {
  // Acts only when `tab` is the one on show, so a view rebuilding in the background does not clear
  // the peers another tab has published.
  auto tabs = ctx.registry.find<models::PeerTabModel>("");
  if (!tabs || tabs->currentTab != static_cast<int>(tab)) return;
  if (tabs->multiSelectionMode) tabs->setMultiSelectionMode(false);
  tabs->setCurrentTabCachedPeers({});
}

// The old body leaves the view at once (a control of it may be running its own click) and
// is deleted once the loop is back.
void dropBody(QWidget* body, std::vector<QPointer<QWidget>>& dropped) {
  // On the first build there is no old body yet. Later ones are hidden and detached before the new
  // body enters the layout, and are kept in `dropped` so that a view destroyed before the loop
  // returns can delete them itself.
  if (!body) return;
  body->hide();
  body->setParent(nullptr);
  body->deleteLater();
  // Entries whose widget the loop has already deleted are cleared here, which keeps the list short
  // over many rebuilds.
  std::erase_if(dropped, [](const QPointer<QWidget>& w) { return w.isNull(); });
  dropped.emplace_back(body);
}

// The shared error banner over the values of this build: the view rebuilds on each change of
// them, so the banner is built again with the new ones.
QWidget* banner(ShellContext& ctx, const std::string& text, bool loading, const char* name, std::function<void()> onClose) {
  // The reactive values are made for this one banner and follow nothing. Closing therefore has to
  // go through onClose, which clears the model's value and so brings on the next rebuild.
  auto* bar = buildErrorBanner(ctx, std::move(onClose), std::make_shared<Reactive<std::string>>(text),
                               std::make_shared<Reactive<bool>>(loading));
  bar->setObjectName(name);
  return bar;
}
}  // namespace

// ---- the address-book view ----

QPushButton* addressBookTag(ShellContext& ctx, const std::string& tag, std::uint32_t color, bool selected,
                            std::function<void()> onClick) {
  // The untagged entry is an ordinary key inside the lists but is shown translated. The object
  // name keeps the raw key, so it does not vary with the language.
  const bool untagged = tag == kUntaggedTag;
  auto* chip = new TagChip(ctx, q(untagged ? translate(ctx, kUntaggedTag) : tag), QColor::fromRgba(color), selected, !untagged);
  chip->setObjectName(q("tag_" + tag));
  // An empty handler leaves the chip unconnected; the Add ID dialog passes none and attaches its
  // own toggle.
  if (onClick) QObject::connect(chip, &QPushButton::clicked, chip, [onClick] { onClick(); });
  return chip;
}

// Subscribes to the values that belong to the model as a whole; those of the current book are
// subscribed per body in buildBody(), since the current book can change. The layout has to exist
// before rebuild(), which adds the body to it.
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
  watch(unlisten_, models::peerViewState(ctx_).hideAbTagsPanel, again);
  watchList(unlisten_, ab_.peersModel, again);
  rebuild();
}

// Listeners go first, so that nothing happening during the teardown can start another rebuild.
// Dropped bodies that the event loop has not reached yet are deleted next; those already gone are
// null in their QPointer, and deleting null does nothing.
AddressBookView::~AddressBookView() {
  for (auto& u : unlisten_) u();
  for (auto& w : dropped_) delete w.data();
  // The body goes while the view is still whole: its end hands the current book's listeners
  // back through the view's models, which the base class's deletion of children could not
  // reach any more.
  delete body_;
}

// The flag stops recursion: a value changed while the body is being built reports back to this
// method, and that nested call returns at once instead of replacing a half-built body.
void AddressBookView::rebuild() {
  if (rebuilding_) return;
  rebuilding_ = true;
  dropBody(body_, dropped_);
  body_ = buildBody();
  layout()->addWidget(body_);
  // Qt leaves a child added to an already visible parent hidden until it is shown.
  body_->show();
  rebuilding_ = false;
}

// Returns either the login or error body or the full one: banners on top, then the tag panel
// beside the peers. It runs only from rebuild(), which owns the swap of bodies.
QWidget* AddressBookView::buildBody() {
  if (auto* other = signedOutOrError(ctx_, user_)) {
    forgetShownPeers(ctx_, models::PeerTabIndex::ab);
    return other;
  }
  auto* box = new QWidget;
  auto* col = new QVBoxLayout(box);
  // The lambdas below keep a reference to this book and not to whichever is current later. A
  // change of book reaches the view through currentNameValue or booksChanged and replaces the body
  // with its lambdas.
  BaseAb& book = ab_.current();
  // The current book's own values rebuild the view too; the book may be replaced, so these
  // listeners go with the body.
  auto again = [this] { rebuild(); };
  // Each listener id is kept so that the body can remove exactly its own registrations.
  const int a = book.peers.listen([again](const auto&) { again(); });
  const int b = book.tags.listen([again](const auto&) { again(); });
  const int c = book.selectedTags.listen([again](const auto&) { again(); });
  const int d = book.abLoading.listen([again](const auto&) { again(); });
  const int e = book.pullError.listen([again](const auto&) { again(); });
  const int f = book.pushError.listen([again](const auto&) { again(); });
  // Runs when the body is really deleted, which on a rebuild is after the next body has registered
  // its own listeners, possibly on the same book. Capturing the ids keeps those newer ones
  // untouched.
  QObject::connect(box, &QObject::destroyed, [this, ptr = &book, a, b, c, d, e, f] {
    // The book may be gone already (a reset empties the model before the body goes).
    bool held = ptr == &ab_.current();
    // Until the book is found among those the model holds, its pointer is only compared, not
    // followed. If it is not found, its listeners went with it and there is nothing to remove.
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
  // The bar stands in for content on a first load; a reload of a book that has peers keeps them in
  // view without it.
  if (loading && ab_.currentAbEmpty()) col->addWidget(thinProgressBar());
  // The pull error comes from the model and is cleared there, while the push error below belongs
  // to the book and is cleared on it.
  col->addWidget(banner(ctx_, ab_.abPullError(), loading, "abPullError", [this] { ab_.clearPullErrors(); }));
  col->addWidget(banner(ctx_, book.pushError.get(), loading, "abPushError", [&book] { book.pushError.set(""); }));

  auto* row = new QHBoxLayout;
  col->addLayout(row, 1);
  auto* panel = new QWidget;
  panel->setObjectName("abTagPanel");
  panel->setFixedWidth(200);
  panel->setStyleSheet("#abTagPanel { border: 1px solid palette(midlight); border-radius: 12px; }");
  panel->setVisible(!models::peerViewState(ctx_).hideAbTagsPanel.get());
  auto* pl = new QVBoxLayout(panel);
  const bool writable = ab_.writable(book);
  // Legacy mode has no choice of books, and while the current name matches no book there is none
  // to show as chosen.
  if (!ab_.legacyMode.get() && ab_.bookNamed(ab_.currentNameValue.get())) pl->addWidget(bookSelector());
  auto* header = new QHBoxLayout;
  header->addWidget(new QLabel(q(translate(ctx_, "Tags"))), 1);
  auto* more = new QPushButton;
  more->setObjectName("abTagMenu");
  more->setFlat(true);
  // A glyph on the panel's own ground (the shared sheet would fill a push button with the
  // accent), in the palette's dimmed text so that it follows a theme switch.
  more->setStyleSheet("QPushButton#abTagMenu { background: transparent; border: none; padding: 4px; }"
                      "QPushButton#abTagMenu:hover { background: palette(midlight); border-radius: 6px; }");
  more->setIcon(themedAssetIcon("more_vert", kPanelGlyphInk));
  more->setToolTip(q(translate(ctx_, "More")));
  QObject::connect(more, &QPushButton::clicked, [this, more] { showTagMenu(more); });
  header->addWidget(more);
  pl->addLayout(header);
  // A copy, so that sorting changes the order on screen and leaves the book's own order alone.
  std::vector<std::string> names = book.tags.get();
  if (ab_.sortTags.get()) std::sort(names.begin(), names.end());
  // Inserted after the sort so that the untagged entry stays in front: tags b, a become untagged,
  // a, b.
  names.insert(names.begin(), kUntaggedTag);
  const auto selected = book.selectedTags.get();
  // The chips flow in rows and scroll when they do not all fit.
  auto* chipScroll = new QScrollArea;
  chipScroll->setObjectName("abTagScroll");
  chipScroll->setFrameShape(QFrame::NoFrame);
  chipScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The chip box takes the viewport's width, which is what makes the flow layout wrap; only the
  // height is left to scroll.
  chipScroll->setWidgetResizable(true);
  chipScroll->setStyleSheet("QScrollArea, #abTagChips { background: transparent; }");
  auto* chipBox = new QWidget;
  chipBox->setObjectName("abTagChips");
  auto* chips = new FlowLayout(chipBox);
  for (const auto& tag : names) {
    const bool on = std::find(selected.begin(), selected.end(), tag) != selected.end();
    // A click toggles the tag in a copy of the selection and stores it: with a selected, clicking
    // b gives a, b, and clicking a then leaves b. Storing it rebuilds the view during this very
    // click, which is why dropBody() puts off the deletion.
    auto* chip = addressBookTag(ctx_, tag, static_cast<std::uint32_t>(ab_.getCurrentAbTagColor(tag)), on, [&book, tag] {
      auto list = book.selectedTags.get();
      auto it = std::find(list.begin(), list.end(), tag);
      if (it != list.end()) list.erase(it);
      else list.push_back(tag);
      book.selectedTags.set(std::move(list));
    });
    // Only real tags of a book the user may write to get a menu; the untagged entry is not stored
    // in the book, so it has nothing to edit.
    if (writable && tag != kUntaggedTag) attachTagChipMenu(ctx_, ab_, chip, tag);
    chips->addWidget(chip);
  }
  chipScroll->setWidget(chipBox);
  pl->addWidget(chipScroll, 1);
  // Names the user's rights in the current book: a personal book is just called that, a shared one
  // gives its rule and owner. A shared book that is not an Ab has no profile to read, so its label
  // stays empty.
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
  // The selection and the mode are captured by value, so the filter stays usable for a peer view
  // that keeps it after this method returns.
  const bool intersection = ab_.filterByIntersection.get();
  auto filter = [selected, intersection](const Peer& p) { return hitTag(selected, p.tags, intersection); };
  // The peer list model is preferred where there is one, because its changes (online states,
  // reloads) also rebuild the view; otherwise the book's own peers are used.
  const std::vector<Peer>& source = ab_.peersModel ? ab_.peersModel->peers : book.peers.get();
  if (QWidget* peers = peersOf(ctx_, peersArea_, filter, source, &ab_, models::PeerTabIndex::ab)) {
    peers->setObjectName("abPeers");
    row->addWidget(peers, 1);
  }
  return box;
}

// A push button that holds a layout: its name and arrow are child widgets instead of button text
// and icon, so that a long name can be elided to the space left by the arrow.
QWidget* AddressBookView::bookSelector() {
  auto* selector = new QPushButton;
  selector->setObjectName("abSelector");
  selector->setFlat(true);
  selector->setFixedHeight(48);
  selector->setStyleSheet("QPushButton#abSelector { background: transparent; border: 1px solid palette(midlight); border-radius: 8px; }"
                          "QPushButton#abSelector:hover { background: palette(midlight); }");
  const QString current = q(ab_.translatedName(ab_.currentNameValue.get()));
  selector->setToolTip(current);
  auto* row = new QHBoxLayout(selector);
  row->setContentsMargins(8, 0, 4, 0);
  auto* name = new ElidedNameLabel(current);
  name->setObjectName("abSelectorName");
  name->setAlignment(Qt::AlignCenter);
  // Mouse events pass through the label to the button; otherwise a click on the name would not
  // open the list.
  name->setAttribute(Qt::WA_TransparentForMouseEvents);
  name->setMinimumWidth(1);
  // Ignoring the size hint keeps a long book name from widening the selector; the label takes what
  // the row gives and elides the rest.
  name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(name, 1);
  auto* arrow = new ThemedIconLabel(themedAssetIcon("arrow_drop_down", kPanelGlyphInk), 24);
  arrow->setObjectName("abSelectorArrow");
  arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(arrow);
  // If the option is fixed, the user cannot change books. No answer from the core counts as not
  // fixed.
  selector->setEnabled(!ctx_.core().mainIsOptionFixed("current-ab-name").value_or(false));
  QObject::connect(selector, &QPushButton::clicked, this, [this, selector] { openBookList(selector); });
  return selector;
}

// Opens the searchable list under the anchor and returns the popup, which deletes itself on
// closing. It is a child of the anchor, so it also goes when the selector's body is deleted.
QWidget* AddressBookView::openBookList(QWidget* anchor) {
  auto* popup = new QFrame(anchor, Qt::Popup);
  popup->setObjectName("abSelectorPopup");
  popup->setAttribute(Qt::WA_DeleteOnClose);
  popup->setFrameShape(QFrame::StyledPanel);
  auto* col = new QVBoxLayout(popup);
  col->setContentsMargins(4, 4, 4, 4);
  auto* search = new QLineEdit;
  search->setObjectName("abSelectorSearch");
  search->setPlaceholderText(q(translate(ctx_, "Search")));
  col->addWidget(search);
  auto* list = new QListWidget;
  list->setObjectName("abSelectorList");
  list->setFrameShape(QFrame::NoFrame);
  list->setTextElideMode(Qt::ElideRight);
  col->addWidget(list);
  // An empty string among the items stands for the divider between groups of books, which is how
  // the loop below tells it from a name.
  const std::vector<std::string> items = bookSelectorItems(ab_.addressBookNames());
  // Fills the list again for the text typed so far, ignoring case: "sup" keeps "Support Team". The
  // items are captured as they were on opening, so books arriving later appear only the next time.
  auto fill = [this, list, items](const QString& typed) {
    list->clear();
    const std::string needle = typed.toLower().toStdString();
    for (const auto& name : items) {
      if (name.empty()) {
        // A divider makes no sense among search hits, so it is listed only while the search is
        // empty.
        if (!needle.empty()) continue;
        auto* divider = new QListWidgetItem;
        // Without flags the row is not enabled, which is what makes the arrow keys and the Enter
        // fallback pass over it.
        divider->setFlags(Qt::NoItemFlags);
        divider->setSizeHint(QSize(0, 4));
        divider->setData(Qt::UserRole + 1, true);
        list->addItem(divider);
        continue;
      }
      if (!needle.empty() && q(name).toLower().toStdString().find(needle) == std::string::npos) continue;
      auto* item = new QListWidgetItem(q(ab_.translatedName(name)));
      // The row shows the translated name but carries the raw one, which is what the pick has to
      // hand to the model.
      item->setData(Qt::UserRole, q(name));
      item->setToolTip(q(ab_.translatedName(name)));
      item->setSizeHint(QSize(0, 36));
      list->addItem(item);
      // The current book is the starting row for the arrow keys, if the search still lists it.
      if (name == ab_.currentNameValue.get()) list->setCurrentItem(item);
    }
  };
  fill({});
  QObject::connect(search, &QLineEdit::textChanged, popup, fill);
  // The popup can be gone when a second report of the same pick arrives, so it is reached through
  // a guarded pointer.
  QPointer<QFrame> guard = popup;
  auto pick = [this, guard](QListWidgetItem* item) {
    // One pick per opening: a style that activates on a single click reports the click twice.
    if (!guard || guard->isHidden()) return;
    // The divider carries no name, so a click on it gives an empty string and is ignored.
    const std::string name = item->data(Qt::UserRole).toString().toStdString();
    if (name.empty()) return;
    // The name was copied from the item before this, because closing the popup takes the list and
    // its items along.
    guard->close();
    runDetached(ab_.setCurrentName(name));
    const std::string key = "current-ab-name";
    // The choice is also stored as a local option, under the same key that bookSelector() checks
    // for being fixed.
    runDetached(ab_.core().setLocalUiOption(key, name));
  };
  QObject::connect(list, &QListWidget::itemClicked, popup, pick);
  QObject::connect(list, &QListWidget::itemActivated, popup, pick);
  search->installEventFilter(new BookSearchKeys(list, pick, search));
  // The height is 48 for the search field, 36 a row and 12 for the margins, at most 400: three
  // entries give 168, ten would give 420 and are capped, and the list scrolls. The width follows
  // the selector but is never under 200.
  popup->resize(std::max(anchor->width(), 200), std::min(400, 48 + 36 * static_cast<int>(items.size()) + 12));
  popup->move(anchor->mapToGlobal(QPoint(0, anchor->height())));
  popup->show();
  // The field takes the focus only once the popup is visible, so typing searches straight away
  // while BookSearchKeys passes the arrows on to the list.
  search->setFocus(Qt::PopupFocusReason);
  return popup;
}

// Builds the menu afresh on each opening, so check marks and permitted entries match the present
// state. Adding and syncing need a writable book; unselecting and the filter mode are there for
// everyone.
void AddressBookView::showTagMenu(QWidget* anchor) {
  QMenu menu(this);
  BaseAb& book = ab_.current();
  const bool writable = ab_.writable(book);
  if (writable) {
    menu.addAction(q(translate(ctx_, "Add ID")), [this] { addIdDialog(); })->setObjectName("abAddId");
    menu.addAction(q(translate(ctx_, "Add Tag")), [this] { addTagDialog(); })->setObjectName("abAddTag");
  }
  menu.addAction(q(translate(ctx_, "Unselect all tags")), [this] { ab_.unsetSelectedTags(); });
  // Used only while the menu is being built; `set` is copied into the connection, because the
  // toggle's own parameter is gone by the time the user clicks.
  auto toggle = [&](const char* text, bool on, std::function<void(bool)> set) {
    auto* a = menu.addAction(q(translate(ctx_, text)));
    a->setCheckable(true);
    a->setChecked(on);
    QObject::connect(a, &QAction::triggered, [set](bool v) { set(v); });
  };
  if (ab_.legacyMode.get())
    toggle("Sort tags", ab_.sortTags.get(), [this](bool v) {
      // Switching off stores the default "no" value instead of a fixed letter. The option is
      // written for later sessions, while setting the reactive value is what rebuilds the view
      // now.
      const std::string key = "sync-ab-tags", value = v ? std::string("Y") : defaultOptionNo(ctx_);
      runDetached(ctx_.core().mainSetLocalOption(key, value));
      ab_.sortTags.set(v);
    });
  if (writable)
    toggle("Sync with recent sessions", ab_.shouldSyncAb(), [this](bool v) {
      runDetached(ab_.setShouldAsync(v));
    });
  toggle("Filter by intersection", ab_.filterByIntersection.get(), [this](bool v) {
    const std::string key = "filter-ab-by-intersection", value = v ? std::string("Y") : defaultOptionNo(ctx_);
    runDetached(ctx_.core().mainSetLocalOption(key, value));
    ab_.filterByIntersection.set(v);
  });
  if (!ab_.legacyMode.get() && writable) {
    menu.addSeparator();
    QAction* console = menu.addAction(q(translate(ctx_, "ab_web_console_tip")));
    console->setObjectName("abWebConsole");
    QObject::connect(console, &QAction::triggered, [this] { openWebConsole(); });
  }
  // Blocks in the menu's own event loop until it closes, which is why the menu may live on the
  // stack.
  menu.exec(anchor->mapToGlobal(QPoint(0, anchor->height())));
}

// Asks the core for the server's address and opens it in the browser once it has come.
void AddressBookView::openWebConsole() {
  // The coroutine takes what it needs as parameters and captures nothing: the lambda object is
  // gone when this method returns, while parameters are copied into the coroutine's frame. The
  // token lets the wait end without a result if the view has gone.
  auto open = [](LifetimeToken alive, ShellContext& ctx, models::AbModel& ab) -> QCoro::Task<void> {
    auto server = co_await guarded(alive, ab.core().mainGetApiServer());
    if (!server) co_return;
    // Only an address the browser can open: http or https with a host.
    const QUrl url(q(*server), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || (url.scheme() != "https" && url.scheme() != "http")) co_return;
    if (ctx.launchUrl) ctx.launchUrl(url.toString().toStdString());
  };
  open(lifetime_.token(), ctx_, ab_);
}

// Asks for one or more tags in a free text, split by splitTagText(), and adds them to the current
// book.
void AddressBookView::addTagDialog() {
  // Lives outside the widgets, so that content built again starts with what was already typed.
  auto text = std::make_shared<QString>();
  ctx_.globalFFI().dialogManager().show<bool>([this, text](Manager::SetState, Manager::Close<bool> close, QWidget*) -> QWidget* {
    auto* content = new QWidget;
    auto* l = new QVBoxLayout(content);
    l->addWidget(translatedText(ctx_, "whitelist_sep", true));
    auto* edit = new QPlainTextEdit(*text);
    edit->setObjectName("addTagText");
    QObject::connect(edit, &QPlainTextEdit::textChanged, [edit, text] { *text = edit->toPlainText(); });
    l->addWidget(edit);
    // Shared by the OK button and the dialog's own submit. Text without any tag closes as if
    // cancelled, a refused name leaves the dialog open, and otherwise the tags are sent without
    // waiting for the result.
    auto submit = [this, text, close] {
      const auto pieces = splitTagText(text->trimmed().toStdString());
      if (pieces.empty()) {
        close(false);
        return;
      }
      // Both the internal key and its translation are refused, since a tag with either name could
      // not be told from the built-in untagged entry.
      const std::string refusedNames[] = {std::string(kUntaggedTag), translate(ctx_, kUntaggedTag)};
      for (const std::string& refused : refusedNames) {
        if (std::find(pieces.begin(), pieces.end(), refused) != pieces.end()) {
          showErrorToast(ctx_, "Tag name cannot be \"" + refused + "\"");
          return;
        }
      }
      runDetached(ab_.addTags(pieces));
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

// Lets the user add a peer by ID to the current book. A full book opens no dialog. Each setState()
// runs the builder again, so the widgets are temporary and State carries the input, the error and
// the chosen tags from one build to the next.
void AddressBookView::addIdDialog() {
  if (ab_.isCurrentAbFull()) return;
  struct State {
    QString id, alias, password, note;
    std::vector<std::string> tags;
    std::optional<std::string> error;
    bool submitting = false;
  };
  auto st = std::make_shared<State>();
  // Whether the book is shared and which tags it has are settled on opening; later rebuilds of the
  // dialog use the same values.
  const bool shared = !ab_.current().isPersonal();
  const auto bookTags = ab_.current().tags.get();
  ctx_.globalFFI().dialogManager().show<bool>(
      [this, st, shared, bookTags](Manager::SetState setState, Manager::Close<bool> close, QWidget*) -> QWidget* {
        auto* content = new QWidget;
        auto* l = new QVBoxLayout(content);
        // Adds a labelled line whose text is kept in *value. That pointer leads into State, so the
        // new edit starts from what an earlier build left there.
        auto field = [&](const char* name, const std::string& label, QString* value, bool hidden) {
          auto* r = new QHBoxLayout;
          auto* lab = new QLabel(q(label));
          lab->setMinimumWidth(100);
          r->addWidget(lab);
          // Only the ID field asks for the focus, and after a rebuild it does so again unless
          // another control of the dialog has it.
          auto* e = std::string_view(name) == "addIdId" ? new FirstField(*value) : new QLineEdit(*value);
          e->setObjectName(name);
          e->setMinimumWidth(200);
          if (hidden) e->setEchoMode(QLineEdit::Password);
          // What the field shows, not the signal's text: the ID's grouping rewrites a typed edit
          // while the field still announces it as typed.
          QObject::connect(e, &QLineEdit::textChanged, e, [value, e](const QString&) { *value = e->text(); });
          r->addWidget(e);
          l->addLayout(r);
        };
        field("addIdId", "* ID", &st->id, false);
        if (auto* id = content->findChild<QLineEdit*>("addIdId")) IDTextInputFormatter::attach(id);
        // Present only after a refused submit, which stores the message and then builds the
        // content again.
        if (st->error) l->addWidget(errorLine(ctx_, q(*st->error), "addIdError"));
        field("addIdAlias", translate(ctx_, "Alias"), &st->alias, false);
        // A password is asked for only in a shared book; for a personal one the submit sends it
        // empty.
        if (shared) {
          field("addIdPassword", translate(ctx_, "Password"), &st->password, true);
          // The eye beside the password shows it and hides it again.
          auto* password = content->findChild<QLineEdit*>("addIdPassword");
          auto* eye = password->addAction(glyphIcon(Glyph::visibility, 0xFF8A8A8A), QLineEdit::TrailingPosition);
          eye->setObjectName("addIdPasswordEye");
          eye->setToolTip(q(translate(ctx_, "Show")));
          QObject::connect(eye, &QAction::triggered, password, [password, eye] {
            // The present echo mode is the only record of the state: hidden becomes visible with
            // the crossed-out eye, and back again.
            const bool hidden = password->echoMode() == QLineEdit::Password;
            password->setEchoMode(hidden ? QLineEdit::Normal : QLineEdit::Password);
            eye->setIcon(glyphIcon(hidden ? Glyph::visibilityOff : Glyph::visibility, 0xFF8A8A8A));
          });
        }
        {
          auto* r = new QHBoxLayout;
          auto* lab = new QLabel(q(translate(ctx_, "Note")));
          lab->setMinimumWidth(100);
          r->addWidget(lab, 0, Qt::AlignTop);
          auto* note = new QPlainTextEdit(st->note);
          note->setObjectName("addIdNote");
          note->setMinimumWidth(200);
          // One to three lines; longer notes scroll.
          const int line = note->fontMetrics().lineSpacing();
          // Three line heights plus the document margin above and below and 4 for the frame: a
          // spacing of 16 and a margin of 4 give 48 + 8 + 4 = 60.
          note->setFixedHeight(3 * line + 2 * static_cast<int>(note->document()->documentMargin()) + 4);
          QObject::connect(note, &QPlainTextEdit::textChanged, note, [note, st] {
            QString text = note->toPlainText();
            if (text.size() > 300) {
              // Cut back to the limit, keeping the caret where the user typed.
              const int at = std::min(note->textCursor().position(), 300);
              text.truncate(300);
              // Setting the text would announce a change and enter this handler again.
              const QSignalBlocker quiet(note);
              note->setPlainText(text);
              QTextCursor c = note->textCursor();
              c.setPosition(at);
              note->setTextCursor(c);
            }
            st->note = text;
          });
          r->addWidget(note);
          l->addLayout(r);
        }
        if (!bookTags.empty()) {
          l->addWidget(new QLabel(q(translate(ctx_, "Tags"))));
          auto* chipBox = new QWidget;
          chipBox->setObjectName("addIdTags");
          auto* chips = new FlowLayout(chipBox);
          for (const auto& tag : bookTags) {
            const bool on = std::find(st->tags.begin(), st->tags.end(), tag) != st->tags.end();
            // The cast holds because addressBookTag() makes a TagChip. The toggle gets a shared
            // pointer to the tags that shares ownership with State, so the list lives as long as
            // the chip's handler needs it.
            auto* chip = static_cast<TagChip*>(
                addressBookTag(ctx_, tag, static_cast<std::uint32_t>(ab_.getCurrentAbTagColor(tag)), on, {}));
            // Shown in place, so that the fields keep their focus.
            toggleTagOnClick(chip, std::shared_ptr<std::vector<std::string>>(st, &st->tags), tag);
            chips->addWidget(chip);
          }
          l->addWidget(chipBox);
        }
        if (shared) l->addWidget(translatedText(ctx_, "share_warning_tip", true));
        if (st->submitting) l->addWidget(thinProgressBar());
        // Checks what can be settled locally before asking the server: an empty ID closes without
        // adding, and one already in the book shows an error and keeps the dialog open.
        auto submit = [this, st, shared, setState, close] {
          st->submitting = true;
          st->error.reset();
          // The field shows the ID in groups, so it is trimmed to its plain form before it is
          // compared or sent.
          const std::string id = trimID(st->id.toStdString());
          if (id.empty()) {
            close(false);
            return;
          }
          if (ab_.idContainByCurrent(id)) {
            st->submitting = false;
            st->error = translate(ctx_, "ID already exists");
            // The state has already been changed above; the empty change only makes the dialog
            // build its content again and show the error.
            setState([] {});
            return;
          }
          // Takes copies as parameters and captures nothing, since the lambda is gone while the
          // request is still under way. The shared State stays alive through its own copy.
          auto run = [](models::AbModel& ab, std::shared_ptr<State> st, std::string id, bool shared, Manager::SetState setState,
                        Manager::Close<bool> close) -> QCoro::Task<void> {
            const std::string alias = st->alias.trimmed().toStdString();
            const std::string password = shared ? st->password.toStdString() : std::string();
            // The limit is applied again here, so what is sent keeps to it whatever the field did.
            const std::string note = st->note.left(300).toStdString();
            const std::vector<std::string> tags = st->tags;
            // An empty result means success and closes the dialog; otherwise it holds the message
            // to show, and the input stays for another try.
            auto result = co_await ab.addIdToCurrent(id, alias, password, tags, note);
            if (!result) {
              close(true);
              co_return;
            }
            st->submitting = false;
            st->error = *result;
            setState([] {});
          };
          runDetached(run(ab_, st, id, shared, setState, close));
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

namespace {

// The user's circle: the label's first character in white on the colour of the user's name.
QIcon userAvatar(const std::string& name, const std::string& label) {
  // 40 device pixels at a ratio of 2 make a circle of 20 by 20 logical units, so the drawing below
  // works in units of 20 and stays sharp on dense screens.
  QPixmap pm(40, 40);
  pm.setDevicePixelRatio(2);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  // The colour comes from the user's name and not from the label, so it stays the same when the
  // label changes.
  p.setBrush(QColor::fromRgba(str2color(name, 175)));
  p.drawEllipse(QRectF(0, 0, 20, 20));
  // A whole user-perceived character, not half of a surrogate pair or an accent alone.
  const QString text = q(label);
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
  // For an empty label there is no boundary ahead and the result is -1, which leaves the circle
  // without a letter. An e followed by a combining accent gives 2, so both code units are drawn
  // together.
  const qsizetype end = graphemes.toNextBoundary();
  const QString first = end > 0 ? text.left(end).toUpper() : QString();
  QFont font = p.font();
  font.setPixelSize(11);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(QRectF(0, 0, 20, 20), Qt::AlignCenter, first);
  return QIcon(pm);
}

}  // namespace

// Made on first use and then reused by each rebuild, so the caret and the edit history survive
// while the user types.
QLineEdit* MyGroupView::searchField() {
  if (search_) return search_;
  search_ = new QLineEdit(q(group_.searchAccessibleItemNameText.get()));
  search_->setObjectName("groupSearch");
  search_->setPlaceholderText(q(translate(ctx_, "Search")));
  search_->addAction(themedAssetIcon("search", kPanelGlyphInk), QLineEdit::LeadingPosition);
  // textEdited reports only the user's own typing, so text set by the program does not come back
  // through here.
  QObject::connect(search_, &QLineEdit::textEdited, search_, [this](const QString& t) {
    // The search text first: the rebuild that dropping the pick makes already filters by it.
    group_.searchAccessibleItemNameText.set(t.toStdString());
    group_.selectedAccessibleItemName.set("");
  });
  return search_;
}

// Watches the account, the group model and the selection; unlike the address book, these values
// belong to the model itself, so no body needs listeners of its own.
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
  watch(unlisten_, group_.searchAccessibleItemNameText, again);
  watchList(unlisten_, group_.peersModel, again);
  rebuild();
}

// Stops listening before anything is deleted, then deletes the bodies the event loop has not
// reached yet. The present body is a child and goes with the base class.
MyGroupView::~MyGroupView() {
  for (auto& u : unlisten_) u();
  for (auto& w : dropped_) delete w.data();
  // Between bodies the field has no parent of its own.
  if (search_ && !search_->parent()) delete search_.data();
}

// Picks one of three bodies: login or error, a bare progress bar, or the panel of groups and users
// beside the peers. The flag turns away nested calls caused by values that change during the
// build.
void MyGroupView::rebuild() {
  if (rebuilding_) return;
  rebuilding_ = true;
  // Read first, because taking the field out of its parent costs it the focus; the end of the
  // method gives it back.
  const bool searchHadFocus = search_ && search_->hasFocus();
  // The field leaves the old body before that goes.
  if (search_) search_->setParent(nullptr);
  dropBody(body_, dropped_);
  body_ = signedOutOrError(ctx_, user_);
  if (body_) forgetShownPeers(ctx_, models::PeerTabIndex::group);
  // The bar stands alone only while a first load has brought nothing; once there is a group, a
  // user or a peer, a reload keeps the content on show.
  if (!body_ && group_.groupLoading.get() && group_.deviceGroups.get().empty() && group_.users.get().empty() && group_.peers.get().empty()) {
    body_ = thinProgressBar();
  }
  if (!body_) {
    body_ = new QWidget;
    auto* col = new QVBoxLayout(body_);
    col->addWidget(banner(ctx_, group_.groupLoadError.get(), group_.groupLoading.get(), "groupLoadError",
                          [this] { group_.groupLoadError.set(""); }));
    auto* row = new QHBoxLayout;
    col->addLayout(row, 1);
    auto* panel = new QWidget;
    panel->setFixedWidth(150);
    auto* pl = new QVBoxLayout(panel);
    // The one search field of the view moves into each new body, so that typing goes on in it.
    pl->addWidget(searchField());
    auto* list = new QListWidget;
    list->setObjectName("groupItems");
    // A long name is cut with an ellipsis; its tooltip holds it whole.
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setTextElideMode(Qt::ElideRight);
    // The rows follow the list's width (the own entry's row is a widget of its own).
    list->setResizeMode(QListView::Adjust);
    // Both sides of the comparison are lowered byte by byte. The cast to unsigned char is needed
    // because std::tolower is undefined for negative values, which bytes of UTF-8 text can be
    // where char is signed.
    std::string s = group_.searchAccessibleItemNameText.get();
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // An empty search matches everything; otherwise the text must contain it, so "li" finds
    // "Alice".
    auto has = [&](std::string text) {
      for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s.empty() || text.find(s) != std::string::npos;
    };
    // A user is listed if either the account name or the display name matches.
    std::vector<UserPayload> listedUsers;
    for (const auto& u : group_.users.get())
      if (has(u.name) || has(u.displayNameOrName())) listedUsers.push_back(u);
    const auto& selected = group_.selectedAccessibleItemName.get();
    list->setIconSize(QSize(20, 20));
    const QIcon groupIcon = themedAssetIcon("device_group", IconInk::fixedColour(QColor::fromRgba(0xFF0071FF)));
    for (const auto& g : group_.deviceGroups.get()) {
      if (!has(g.name)) continue;
      auto* item = new QListWidgetItem(groupIcon, q(g.name));
      item->setData(Qt::UserRole, q(g.name));
      // Marks the row as a device group, false marking a user. The click handler needs it because
      // the name alone does not tell the two apart.
      item->setData(Qt::UserRole + 1, true);
      list->addItem(item);
      // The kind is compared along with the name, so a user and a group of the same name are not
      // both highlighted.
      if (group_.isSelectedDeviceGroup.get() && selected == g.name) item->setSelected(true);
    }
    for (const auto& u : listedUsers) {
      const std::string label = groupUserLabel(u, listedUsers);
      const bool me = u.name == user_.userName();
      // The signed-in user's row carries a small badge after the name, outside the text, so
      // that the name keeps its room.
      auto* item = new QListWidgetItem(me ? QIcon() : userAvatar(u.name, label), me ? QString() : q(label));
      item->setData(Qt::UserRole, q(u.name));
      item->setToolTip(q(label));
      item->setData(Qt::UserRole + 1, false);
      list->addItem(item);
      if (me) {
        auto* cell = new QWidget;
        cell->setObjectName("groupUserMe");
        // Clicks go through the cell to the list, so the own row can be picked like the others.
        cell->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* line = new QHBoxLayout(cell);
        line->setContentsMargins(4, 0, 4, 0);
        line->setSpacing(6);
        auto* face = new QLabel;
        face->setPixmap(userAvatar(u.name, label).pixmap(20, 20));
        auto* name = new QLabel(q(label));
        name->setObjectName("groupUserName");
        // The panel is narrow: the name takes a second line rather than losing its end or
        // pushing the badge out of sight.
        name->setWordWrap(true);
        // With a minimum of 1 and an ignored size hint the name takes only the width left between
        // the picture and the badge, and wraps there.
        name->setMinimumWidth(1);
        // The size is taken over from the list's font, so the own name matches the rows drawn by
        // the list itself.
        name->setStyleSheet(QStringLiteral("font-size: %1px;").arg(QFontInfo(list->font()).pixelSize()));
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        auto* badge = new QLabel(q(translate(ctx_, "Me")));
        badge->setObjectName("groupUserMeBadge");
        // The own-entry mark's green of the theme, with the ink that reads on it (white does
        // not); made again by the window's rebuild when the theme changes.
        setThemedStyleSheet(ctx_, badge, [](const ThemeData& t) {
          // A theme without this colour has 0 here, and the fixed green takes its place.
          const QColor mark = QColor::fromRgba(t.color.ownMark ? t.color.ownMark : 0xFF4CAF50);
          return QStringLiteral("QLabel { color: %1; background: %2; border-radius: 4px; padding: 0 5px; font-size: 11px; }")
              .arg(inkOn(mark).name(), mark.name());
        });
        line->addWidget(face);
        line->addWidget(name, 1);
        line->addWidget(badge, 0, Qt::AlignVCenter);
        // The list has no final width yet, so the row's is worked out from the panel's fixed 150:
        // with layout margins of 9 and a frame of 1 that is 150 - 18 - 2 = 130.
        const int rowWidth = panel->width() - pl->contentsMargins().left() - pl->contentsMargins().right() - 2 * list->frameWidth();
        // The row becomes as tall as the wrapped name needs at that width, and no lower than its
        // own hint.
        item->setSizeHint(QSize(0, std::max(item->sizeHint().height(), cell->heightForWidth(rowWidth))));
        // The item has to be in the list before a widget can be set on it; the list then owns the
        // widget.
        list->setItemWidget(item, cell);
      }
      if (!group_.isSelectedDeviceGroup.get() && selected == u.name) item->setSelected(true);
    }
    // The name is copied before either value is set, because each change can rebuild the view and
    // detach the list in the middle of this click.
    QObject::connect(list, &QListWidget::itemClicked, [this](QListWidgetItem* item) {
      const std::string name = item->data(Qt::UserRole).toString().toStdString();
      group_.isSelectedDeviceGroup.set(item->data(Qt::UserRole + 1).toBool());
      // Clicking the selected entry again clears the selection: with "alice" selected, a click on
      // "alice" stores an empty name.
      group_.selectedAccessibleItemName.set(group_.selectedAccessibleItemName.get() == name ? std::string() : name);
    });
    pl->addWidget(list, 1);
    row->addWidget(panel);
    // The selected name is captured by value, while the search text, the kind and the lists are
    // read from the model at each call. The filter therefore needs the view to be alive.
    auto filter = [this, selected](const Peer& p) {
      return groupPeerShown(p, group_.searchAccessibleItemNameText.get(), selected, group_.isSelectedDeviceGroup.get(), group_.users.get(),
                            group_.deviceGroups.get());
    };
    const std::vector<Peer>& source = group_.peersModel ? group_.peersModel->peers : group_.peers.get();
    // Device groups have no address book, so null is passed for it; without a peer widget the
    // panel stands alone.
    if (QWidget* peers = peersOf(ctx_, peersArea_, filter, source, nullptr, models::PeerTabIndex::group)) {
      peers->setObjectName("groupPeers");
      row->addWidget(peers, 1);
    }
  }
  // All three bodies join the layout here, and it takes ownership of them.
  layout()->addWidget(body_);
  body_->show();
  // Focus goes only to a shown field: the typing goes on where it was.
  if (searchHadFocus && search_ && search_->isVisible()) search_->setFocus(Qt::OtherFocusReason);
  // Changes reported from here on may rebuild again.
  rebuilding_ = false;
}

}  // namespace tarnwick::app
