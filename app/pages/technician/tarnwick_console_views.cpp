// The console's views: the page frame, the sign-in view and the fleet view.
#include <functional>

#include <QApplication>
#include <QCheckBox>
#include <QBoxLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <map>
#include <utility>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "app/shell/images.h"
#include "app/native/soft_assert.h"
#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/service/tarnwick_error.h"
#include "app/service/tarnwick_launch_links.h"
#include "app/pages/technician/tarnwick_computer_list.h"
#include "app/pages/technician/tarnwick_local_host.h"
#include "app/shell/widget_helpers.h"
#include "app/window/multi_window_manager.h"
#include "app/pages/technician/tarnwick_sign_in_callback.h"
#include "app/pages/technician/tarnwick_technician_page.h"
#include "app/pages/technician/tarnwick_windows_icon.h"
#include "app/window/window_context.h"

#ifndef TARNWICK_VIEWER_VERSION
// The guard lets a definition from the build's command line win; without one the file still
// compiles and the version button still has a string to append.
#define TARNWICK_VIEWER_VERSION ""
#endif

namespace tarnwick::app {
namespace {

// Makes a square label for the logo. Without a shell, or when the icon loads as null, the label
// stays blank but keeps its fixed size and accessible name, so the layout around it does not move.
QLabel* brand(WindowContext& instance, int size, QWidget* parent) {
  auto* mark = new QLabel(parent);
  mark->setObjectName("brand");
  mark->setFixedSize(size, size);
  mark->setAccessibleName("Tarnwick");
  if (ShellContext* shell = instance.shell()) {
    QPixmap icon = loadIcon(*shell, size);
    if (!icon.isNull()) mark->setPixmap(icon.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  }
  return mark;
}

QLabel* titleLabel(const QString& text, int points, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont f = label->font();
  f.setPointSize(points);
  f.setBold(true);
  label->setFont(f);
  return label;
}

// The signed-in line: elided to at most 320 pixels, and to less when the header has less room
// to give, so that a narrow window shortens the name rather than cutting the title beside it.
class ConsoleUserLine final : public QLabel {
 public:
  using QLabel::QLabel;
  // Keeps the whole line in line_ and shows only an elided copy. The tooltip carries the full
  // text. updateGeometry() makes the header ask for the new size hint, and the resize that may
  // follow elides again for the width really given.
  void setLine(const QString& line) {
    line_ = line;
    setToolTip(line);
    fit();
    updateGeometry();
  }
  // Measured from the full line_, not from the elided text on show. Otherwise a line once
  // shortened would ask only for its short width and could not grow back when the window widens.
  QSize sizeHint() const override {
    return {std::min(320, fontMetrics().horizontalAdvance(line_) + 2), QLabel::sizeHint().height()};
  }
  QSize minimumSizeHint() const override {
    // The Sign Out button under the line keeps the block wide enough to read its start.
    return {std::min(sizeHint().width(), fontMetrics().horizontalAdvance(QStringLiteral("…")) * 4),
            QLabel::minimumSizeHint().height()};
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    fit();
  }

 private:
  // Elides to the label's present width, capped at 320: at 200 pixels wide the text is cut to 200,
  // at 500 it is cut to 320. Always starts from line_, so repeated calls do not elide an elided
  // text.
  void fit() { setText(fontMetrics().elidedText(line_, Qt::ElideRight, std::min(320, width()))); }
  QString line_;
};

// Chooses how button() marks a push button. Outlined and text set dynamic properties that the
// selectors in applyLook() match; filled uses Qt's default-button flag instead.
enum class Look { filled, outlined, text };

// The key becomes the object name, by which style selectors and child searches find the button.
// The look is set once here, before the button is shown: Qt does not restyle a widget by itself
// when a dynamic property changes later.
QPushButton* button(const QString& text, const char* key, Look look, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(key);
  if (look == Look::filled) b->setDefault(true);
  if (look == Look::outlined) b->setProperty("outlined", true);
  if (look == Look::text) b->setProperty("textButton", true);
  b->setMinimumHeight(look == Look::text ? 28 : 34);
  return b;
}

// The label serves as placeholder and as accessible name, since a placeholder disappears once text
// is typed. The input hints keep on-screen keyboards from capitalising or completing e-mail
// addresses and passwords.
QLineEdit* field(const QString& label, const char* key, QWidget* parent) {
  auto* f = new QLineEdit(parent);
  f->setObjectName(key);
  f->setPlaceholderText(label);
  f->setAccessibleName(label);
  f->setMinimumHeight(36);
  f->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  return f;
}

// Builds a push button whose content is a layout of three labels: a glyph, a bold title and a
// smaller subtitle. The button's own text stays unset. The object names given to the labels are
// what setChoiceTexts() looks for, so the two must change together.
QPushButton* choice(WindowContext& instance, const char* icon, const QString& title, const QString& subtitle, const char* key,
                    QWidget* parent) {
  auto* b = new QPushButton(parent);
  b->setObjectName(key);
  b->setProperty("outlined", true);
  auto* row = new QHBoxLayout(b);
  row->setContentsMargins(12, 8, 12, 8);
  QLabel* glyph = nullptr;
  if (ShellContext* shell = instance.shell()) {
    glyph = assetIconLabel(*shell, icon, 20);
    glyph->setParent(b);
  } else {
    glyph = new QLabel(b);
  }
  glyph->setObjectName("icon");
  auto* texts = new QVBoxLayout;
  auto* t = new QLabel(title, b);
  t->setObjectName("title");
  QFont bold = t->font();
  bold.setBold(true);
  t->setFont(bold);
  auto* s = new QLabel(subtitle, b);
  s->setObjectName("subtitle");
  QFont small = s->font();
  // Scales from the label's inherited size, so a 10 point font gives an 8.5 point subtitle.
  small.setPointSizeF(small.pointSizeF() * 0.85);
  s->setFont(small);
  texts->addWidget(t);
  texts->addWidget(s);
  row->addWidget(glyph);
  row->addLayout(texts, 1);
  // Lets presses and hovering over the glyph or the texts reach the button itself, so the whole
  // area acts as one control.
  for (QLabel* l : {glyph, t, s}) l->setAttribute(Qt::WA_TransparentForMouseEvents);
  // A push button computes its size hint from its own text and icon, not from a layout placed
  // inside it. Without this minimum the two lines of text would be squeezed into the height of an
  // ordinary button.
  b->setMinimumHeight(56);
  return b;
}

// Rewrites the two labels made by choice() in place, found by object name. A label that is not
// found is skipped.
void setChoiceTexts(QPushButton* b, const QString& title, const QString& subtitle) {
  if (auto* t = b->findChild<QLabel*>("title")) t->setText(title);
  if (auto* s = b->findChild<QLabel*>("subtitle")) s->setText(subtitle);
}

// The sign-in view's scroll area, which tells when it shows: the view then opens with the
// keyboard in its first field to fill.
class SignInScroll final : public QScrollArea {
 public:
  explicit SignInScroll(std::function<void()> shown) : shown_(std::move(shown)) {}

 protected:
  // Runs on every show, so also when the user comes back to the view, not just the first time. The
  // base class goes first, and an empty callback is allowed.
  void showEvent(QShowEvent* event) override {
    QScrollArea::showEvent(event);
    if (shown_) shown_();
  }

 private:
  std::function<void()> shown_;
};

// The theme's error colour, read at each repaint (a theme switch repaints the page).
QString errorColour(WindowContext& instance) {
  // Without a shell there is no current theme, and the light theme's error colour is used.
  ShellContext* shell = instance.shell();
  return widget_helpers::cssRgba(shell ? shell->theme().current().error : lightThemeData().error);
}

}  // namespace

// Builds the page from top to bottom: header, busy bar, the stack of two views, and the version
// button. Handlers read gates() and the option seams at the moment of the click, so they follow
// later changes of user, and a seam that is not set makes its button do nothing. The closing
// repaint() fills in all state, so it must come after every widget exists.
void TarnwickTechnicianPage::buildViews() {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 10, 16, 8);
  column->setSpacing(6);

  _header = new QWidget(this);
  _header->setObjectName("console-header");
  auto* header = new QHBoxLayout(_header);
  header->setContentsMargins(0, 0, 0, 0);
  header->addWidget(brand(_instance, 32, _header));
  header->addWidget(titleLabel("Tarnwick Viewer", 15, _header), 1);
  _activityButton = button("Activity and access", "activity", Look::text, _header);
  QObject::connect(_activityButton, &QPushButton::clicked, this, [this] {
    if (_options.seams.openActivity) _options.seams.openActivity(_api, gates().admin());
  });
  header->addWidget(_activityButton);
  _userBlock = new QWidget(_header);
  auto* user = new QVBoxLayout(_userBlock);
  user->setContentsMargins(0, 0, 0, 0);
  user->setSpacing(2);
  // repaint() casts _userName back to ConsoleUserLine without a check, so the object made here
  // must stay of that type.
  _userName = new ConsoleUserLine(_userBlock);
  _userName->setObjectName("logged-in-as");
  _userName->setAlignment(Qt::AlignRight);
  _signOutButton = button("Sign Out", "sign-out", Look::outlined, _userBlock);
  // Overrides the 34 pixels that button() gives an outlined button, so that it fits under the
  // user's name.
  _signOutButton->setMinimumHeight(28);
  if (ShellContext* shell = _instance.shell())
    setAssetIcon(*shell, _signOutButton, "logout", 16);
  QObject::connect(_signOutButton, &QPushButton::clicked, this, [this] { run([this] { return signOut(); }); });
  user->addWidget(_userName);
  user->addWidget(_signOutButton, 0, Qt::AlignRight);
  header->addWidget(_userBlock);
  _settingsButton = new QToolButton(_header);
  _settingsButton->setObjectName("console-settings");
  if (ShellContext* shell = _instance.shell()) setAssetIcon(*shell, _settingsButton, "settings", 20);
  _settingsButton->setToolTip("Settings");
  QObject::connect(_settingsButton, &QToolButton::clicked, this, [this] {
    if (_options.seams.openSettings) _options.seams.openSettings(_api, gates().admin());
  });
  header->addWidget(_settingsButton);
  column->addWidget(_header);

  _progress = new QProgressBar(this);
  _progress->setObjectName("busy");
  _progress->setFixedHeight(2);
  _progress->setTextVisible(false);
  column->addWidget(_progress);

  _main = new QStackedWidget(this);
  // The order of these two calls fixes the stack indexes: 0 is the sign-in view and 1 the fleet
  // view. repaint() and focusSignInView() use those numbers directly.
  _main->addWidget(buildSignInView());
  _main->addWidget(buildFleetView());
  column->addWidget(_main, 1);

  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  // A button in spite of its member's name: a click asks for an update check, passing "manual" as
  // the reason.
  _versionLabel = button(QString("Version ") + TARNWICK_VIEWER_VERSION, "version", Look::text, this);
  _versionLabel->setToolTip("Check for updates");
  QObject::connect(_versionLabel, &QPushButton::clicked, this, [this] {
    if (_options.seams.checkUpdates) _options.seams.checkUpdates("manual");
  });
  bottom->addWidget(_versionLabel);
  column->addLayout(bottom);
  repaint();
}

// Puts the keyboard back when a signed-in page is shown again. Signed out, it leaves the matter to
// the sign-in view, which places its own focus through SignInScroll. Focus that is already
// somewhere in the page is left alone.
void TarnwickTechnicianPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!_me || !_search) return;
  QWidget* focus = QApplication::focusWidget();
  if (focus && (focus == this || isAncestorOf(focus))) return;
  // Goes back to the widget remembered by hideEvent() only if it is still inside this page and
  // enabled, since the table may have been rebuilt or work started meanwhile; otherwise the search
  // field takes the keyboard.
  QWidget* back = _focusOnHide && isAncestorOf(_focusOnHide) && _focusOnHide->isEnabled() ? _focusOnHide.data() : _search;
  back->setFocus(Qt::OtherFocusReason);
}

void TarnwickTechnicianPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fitTitleRow();
}

// Chooses between one line and two for the title row. It depends on the window's width and on
// which buttons show, so it runs from resizeEvent() and again from repaintFleet() after the
// buttons' visibility is set. It returns early while the row is not yet part of a widget.
void TarnwickTechnicianPage::fitTitleRow() {
  if (!_titleRow || !_titleRow->parentWidget()) return;
  // The title and the buttons beside it when the row holds them whole, else the buttons on a
  // line of their own under the title.
  int needed = _computersTitle->sizeHint().width();
  // With a title of 120 pixels, buttons of 110, 120 and 80 and a spacing of 6, needed is 120 + 116
  // + 126 + 86 = 448. With a row spacing of 6 too, a view 460 wide leaves room for 454 and keeps
  // them side by side; one 450 wide leaves 444 and moves the buttons below. isHidden() is asked
  // rather than isVisible(), which would be false for all of them while the page itself is not on
  // screen.
  for (QPushButton* b : {_addComputer, _manageUsers, _tendline})
    if (!b->isHidden()) needed += b->sizeHint().width() + std::max(0, _titleButtons->spacing());
  // A Qt box layout may report a negative spacing when the style decides it per control, hence the
  // clamp to zero.
  const int room = _titleRow->parentWidget()->width() - std::max(0, _titleRow->spacing());
  const bool side = needed <= room;
  const auto direction = side ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
  // Resizing calls this constantly; the layout is touched only when the direction really changes.
  if (_titleRow->direction() == direction) return;
  _titleRow->setDirection(direction);
  _titleRow->setAlignment(_titleButtons, side ? Qt::AlignTop : Qt::AlignLeft);
}

// Remembers the focused widget for showEvent(). When the focus is outside the page the old memory
// is cleared, so a later show does not return to a widget from an earlier visit.
void TarnwickTechnicianPage::hideEvent(QHideEvent* event) {
  QWidget* focus = QApplication::focusWidget();
  _focusOnHide = focus && isAncestorOf(focus) ? focus : nullptr;
  QWidget::hideEvent(event);
}

// Builds every variant of sign-in at once in a single column: the code form, the password and
// e-mail link form, the two alternative choices, and the notice and error lines. Nothing is
// created or destroyed when the user moves between them; repaintSignIn() shows and hides the parts
// from the page's state.
QWidget* TarnwickTechnicianPage::buildSignInView() {
  auto* scroll = new SignInScroll([this] { focusSignInView(); });
  scroll->setObjectName("sign-in-view");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* page = new QWidget;
  auto* outer = new QHBoxLayout(page);
  auto* form = new QWidget(page);
  form->setFixedWidth(430);
  // Equal stretches on both sides keep the fixed-width form centred, and the scroll area takes
  // over when the window is too small for it.
  outer->addStretch(1);
  outer->addWidget(form, 0, Qt::AlignTop);
  outer->addStretch(1);
  auto* col = new QVBoxLayout(form);
  col->setSpacing(10);
  col->setContentsMargins(0, 24, 0, 24);
  auto* mark = new QHBoxLayout;
  mark->addStretch(1);
  mark->addWidget(brand(_instance, 44, form));
  mark->addStretch(1);
  col->addLayout(mark);
  auto* title = titleLabel("Sign in to Tarnwick", 16, form);
  title->setAlignment(Qt::AlignCenter);
  col->addWidget(title);

  // Two-step form.
  _codeForm = new QWidget(form);
  auto* code = new QVBoxLayout(_codeForm);
  code->setContentsMargins(0, 0, 0, 0);
  code->addWidget(titleLabel("Two-step verification", 13, _codeForm));
  _codeEmail = new QLabel(_codeForm);
  _codeEmail->setObjectName("code-email");
  code->addWidget(_codeEmail);
  auto* hint = new QLabel("Enter the six-digit code from your authenticator.", _codeForm);
  hint->setWordWrap(true);
  code->addWidget(hint);
  _code = field("Authenticator code", "code", _codeForm);
  _code->setMaxLength(6);
  // With a validator, QLineEdit emits returnPressed only for acceptable text. The pattern accepts
  // zero to six digits, so Return on "123" still reaches signIn(); the length is not tested here.
  // The maximum length of six above must agree with the pattern.
  _code->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,6}"), _code));
  // Replaces the hints that field() set, rather than adding to them.
  _code->setInputMethodHints(Qt::ImhDigitsOnly);
  // Return does not pass through the button, so the busy state that disables the button has to be
  // tested here as well. The other Return handlers of this view do the same.
  QObject::connect(_code, &QLineEdit::returnPressed, this, [this] {
    if (!_busy) run([this] { return signIn(); });
  });
  code->addWidget(_code);
  _verifyButton = button("Verify and sign in", "verify", Look::filled, _codeForm);
  QObject::connect(_verifyButton, &QPushButton::clicked, this, [this] { run([this] { return signIn(); }); });
  code->addWidget(_verifyButton);
  _cancelCodeButton = button("Cancel", "cancel-code", Look::outlined, _codeForm);
  QObject::connect(_cancelCodeButton, &QPushButton::clicked, this, [this] { cancelPasswordSignIn(); });
  code->addWidget(_cancelCodeButton);
  col->addWidget(_codeForm);

  // Password and e-mail link form.
  _passwordForm = new QWidget(form);
  auto* pw = new QVBoxLayout(_passwordForm);
  pw->setContentsMargins(0, 0, 0, 0);
  auto* emailRow = new QHBoxLayout;
  _email = field("Email", "email", _passwordForm);
  if (ShellContext* shell = _instance.shell()) {
    // Filled in before textChanged is connected below. The other way round, the prefill would call
    // repaintSignIn() while the buttons it touches are not built yet, because its guard tests only
    // _passwordForm, which already exists.
    if (auto last = shell->core().mainGetLocalOption("tarnwick-last-username")) _email->setText(QString::fromStdString(*last));
  }
  QObject::connect(_email, &QLineEdit::returnPressed, this, [this] {
    if (_busy) return;
    // One field serves both modes: Return sends the e-mail link in link mode and signs in with the
    // password otherwise, the same choice that the Sign in button makes.
    if (_emailLinkMode) run([this] { return emailSignIn(); });
    else run([this] { return signIn(); });
  });
  QObject::connect(_email, &QLineEdit::textChanged, this, [this] { repaintSignIn(); });
  _clearEmailButton = new QToolButton(_passwordForm);
  _clearEmailButton->setObjectName("clear-username");

  _clearEmailButton->setToolTip("Clear remembered username");
  if (ShellContext* shell = _instance.shell()) setAssetIcon(*shell, _clearEmailButton, "close", 16);
  // Without a focus policy the tool button never takes the keyboard, so a click on it leaves the
  // cursor in the field. It also stays out of the Tab order set below.
  _clearEmailButton->setFocusPolicy(Qt::NoFocus);
  QObject::connect(_clearEmailButton, &QToolButton::clicked, this, [this] {
    run([this]() -> QCoro::Task<ConsoleOutcome> { return clearRememberedUsername(); });
  });
  emailRow->addWidget(_email, 1);
  emailRow->addWidget(_clearEmailButton);
  pw->addLayout(emailRow);
  auto* passwordRow = new QHBoxLayout;
  _password = field("Password", "password", _passwordForm);
  _password->setEchoMode(QLineEdit::Password);
  QObject::connect(_password, &QLineEdit::returnPressed, this, [this] {
    if (!_busy) run([this] { return signIn(); });
  });
  _showPasswordButton = new QToolButton(_passwordForm);
  _showPasswordButton->setObjectName("show-password");
  _showPasswordButton->setAutoRaise(true);
  _showPasswordButton->setFocusPolicy(Qt::NoFocus);
  QObject::connect(_showPasswordButton, &QToolButton::clicked, this, [this] {
    _showPassword = !_showPassword;
    repaintSignIn();
  });
  passwordRow->addWidget(_password, 1);
  passwordRow->addWidget(_showPasswordButton);
  pw->addLayout(passwordRow);
  _signInButton = button("Sign in", "sign-in", Look::filled, _passwordForm);
  QObject::connect(_signInButton, &QPushButton::clicked, this, [this] {
    if (_emailLinkMode) run([this] { return emailSignIn(); });
    else run([this] { return signIn(); });
  });
  pw->addWidget(_signInButton);
  _forgotButton = button("Forgot Password?", "forgot-password", Look::text, _passwordForm);
  QObject::connect(_forgotButton, &QPushButton::clicked, this, [this] {
    run([this]() -> QCoro::Task<ConsoleOutcome> { return openPasswordRecovery(); });
  });
  pw->addWidget(_forgotButton);
  // Each call places its second widget right after its first, so the chain must be given in this
  // order: e-mail, password, Sign in, Forgot Password.
  setTabOrder(_email, _password);
  setTabOrder(_password, _signInButton);
  setTabOrder(_signInButton, _forgotButton);
  col->addWidget(_passwordForm);

  _harrowbyChoice = choice(_instance, "check_circle", "Log in with Harrowby2", "Use your authorized Harrowby account", "harrowby-sign-in", form);
  QObject::connect(_harrowbyChoice, &QPushButton::clicked, this, [this] { run([this] { return harrowbySignIn(); }); });
  col->addWidget(_harrowbyChoice);
  // The same button leads both into link mode and back. The texts given here are those for
  // password mode; repaintSignIn() swaps them whenever _emailLinkMode changes.
  _mailChoice = choice(_instance, "mail", "Log in via one-time email", "A one-time link; authenticator code if enabled", "email-choice", form);
  QObject::connect(_mailChoice, &QPushButton::clicked, this, [this] { switchSignInForm(); });
  col->addWidget(_mailChoice);
  _signInNoticeLabel = new QLabel(form);
  _signInNoticeLabel->setObjectName("sign-in-notice");
  _signInNoticeLabel->setWordWrap(true);
  col->addWidget(_signInNoticeLabel);
  _cancelSignInButton = button("Cancel sign-in", "cancel-sign-in", Look::text, form);
  // Called directly rather than through run(), because this button is meant for the time when a
  // sign-in is already under way. repaintSignIn() shows it only while the page is busy and a
  // callback exists.
  QObject::connect(_cancelSignInButton, &QPushButton::clicked, this, [this] {
    if (_signInCallback) _signInCallback->close();
  });
  col->addWidget(_cancelSignInButton);
  _signInError = new QLabel(form);
  _signInError->setObjectName("error");
  _signInError->setWordWrap(true);
  col->addWidget(_signInError);
  col->addStretch(1);
  scroll->setWidget(page);
  return scroll;
}

// Builds the signed-in view: the title row, the paused notice, the filters, the error line and the
// table. The widgets start without data; repaintFleet() fills them and applies the user's rights.
QWidget* TarnwickTechnicianPage::buildFleetView() {
  auto* view = new QWidget;
  view->setObjectName("fleet-view");
  auto* col = new QVBoxLayout(view);
  col->setContentsMargins(0, 6, 0, 0);
  _titleRow = new QBoxLayout(QBoxLayout::LeftToRight);
  auto* titles = new QVBoxLayout;
  _computersTitle = titleLabel("Computers", 14, view);
  titles->addWidget(_computersTitle);
  _summary = new QLabel(view);
  _summary->setObjectName("summary");
  _summary->setWordWrap(true);
  titles->addWidget(_summary);
  _titleRow->addLayout(titles, 1);
  _addComputer = button("Add Computer", "add-computer", Look::outlined, view);
  if (ShellContext* shell = _instance.shell())
    setAssetIcon(*shell, _addComputer, "add", 16);
  QObject::connect(_addComputer, &QPushButton::clicked, this, [this] {
    if (_options.seams.openAddComputer) _options.seams.openAddComputer(_api);
  });
  _manageUsers = button("Manage Users", "manage-users", Look::outlined, view);
  QObject::connect(_manageUsers, &QPushButton::clicked, this, [this] {
    // The theme is read at the click and passed by value, so the flow works with the brightness
    // the user saw when starting it.
    const bool dark = _instance.shell() && _instance.shell()->theme().current().brightness == Brightness::dark;
    run([this, dark] { return manageUsersFlow(dark); });
  });
  _tendline = button("Tendline", "tendline", Look::outlined, view);
  QObject::connect(_tendline, &QPushButton::clicked, this, [this] {
    if (_options.seams.openTendline) _options.seams.openTendline(_api);
  });
  _titleButtons = new QHBoxLayout;
  for (QPushButton* b : {_addComputer, _manageUsers, _tendline}) _titleButtons->addWidget(b);
  _titleRow->addLayout(_titleButtons);
  // Matches the left-to-right direction the row starts with. fitTitleRow() changes alignment only
  // along with direction, so both must agree from the start.
  _titleRow->setAlignment(_titleButtons, Qt::AlignTop);
  col->addLayout(_titleRow);
  // fromUtf8() is given a bare pointer and reads to the terminating zero, so the constant has to
  // be zero-terminated.
  _pausedNotice = new QLabel(QString::fromUtf8(console_text::kConnectionsPaused.data()), view);
  _pausedNotice->setObjectName("connections-paused");
  col->addWidget(_pausedNotice);

  auto* filters = new QHBoxLayout;
  _search = field("Search computers", "search", view);
  QObject::connect(_search, &QLineEdit::textChanged, this, [this] { repaintFleet(); });
  _clearSearch = new QToolButton(view);
  _clearSearch->setObjectName("clear-search");

  _clearSearch->setToolTip("Clear search");
  if (ShellContext* shell = _instance.shell()) setAssetIcon(*shell, _clearSearch, "close", 16);
  // Clearing the field emits textChanged, and that connection repaints the fleet, so no second
  // call is needed here.
  QObject::connect(_clearSearch, &QToolButton::clicked, this, [this] { _search->clear(); });
  filters->addWidget(_search, 1);
  filters->addWidget(_clearSearch);
  _groupFilter = new QToolButton(view);
  _groupFilter->setObjectName("group-filter");
  _groupFilter->setToolTip("Filter by group");
  // The label, then its drop-down arrow on the right.
  _groupFilter->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  _groupFilter->setLayoutDirection(Qt::RightToLeft);
  if (ShellContext* shell = _instance.shell()) setAssetIcon(*shell, _groupFilter, "arrow_drop_down", 18);
  _groupFilter->setMinimumHeight(34);
  QObject::connect(_groupFilter, &QToolButton::clicked, this, [this] { showGroupMenu(); });
  filters->addWidget(_groupFilter);
  _onlineOnlyBox = new QCheckBox("Show Online Only", view);
  _onlineOnlyBox->setObjectName("online-only");
  QObject::connect(_onlineOnlyBox, &QCheckBox::toggled, this, [this](bool on) {
    // repaintFleet() sets this box from _onlineOnly, which may emit toggled again. The comparison
    // ends that round trip instead of starting another repaint from within the first.
    if (_onlineOnly == on) return;
    _onlineOnly = on;
    repaintFleet();
  });
  filters->addWidget(_onlineOnlyBox);
  _refreshButton = button("Refresh", "refresh", Look::outlined, view);
  if (ShellContext* shell = _instance.shell())
    setAssetIcon(*shell, _refreshButton, "refresh", 16);
  QObject::connect(_refreshButton, &QPushButton::clicked, this, [this] { run([this] { return refresh(false); }); });
  filters->addWidget(_refreshButton);
  col->addLayout(filters);
  _fleetError = new QLabel(view);
  _fleetError->setObjectName("error");
  _fleetError->setWordWrap(true);
  col->addWidget(_fleetError);
  // Created last on purpose: repaintFleet() takes a null _list as the sign that this view is not
  // ready, so everything else it touches must exist before this line.
  _list = new TarnwickComputerList(view);
  col->addWidget(_list, 1);
  return view;
}

// Forgets the stored name first and empties the field only after that has worked, so a failed
// write leaves the text on screen and reports an error. Without a shell there is no store, and
// only the field is cleared. Emptying it triggers repaintSignIn(), which hides the clear button.
QCoro::Task<ConsoleOutcome> TarnwickTechnicianPage::clearRememberedUsername() {
  // The page can be destroyed while the write is awaited. The token is taken before the wait and
  // tested straight after it, before any member is used; a page that is gone reports success, as
  // there is nobody left to tell.
  LifetimeToken alive = liveness();
  if (ShellContext* shell = _instance.shell()) {
    auto written = co_await shell->core().mainSetLocalOption("tarnwick-last-username", "");
    if (alive.expired()) co_return ConsoleOutcome::success();
    if (!written) co_return ConsoleOutcome::other();
  }
  _email->clear();
  co_return ConsoleOutcome::success();
}

// Opens the recovery page in the browser. It awaits nothing, but returns a task so that run() can
// treat it like the other actions and show its failure, a text that names the service's host for
// the user to turn to.
QCoro::Task<ConsoleOutcome> TarnwickTechnicianPage::openPasswordRecovery() {
  const std::string origin = _api->settings().origin;
  if (_options.openBrowser(QUrl(QString::fromStdString(origin + "/forgot-password.html"))))
    co_return ConsoleOutcome::success();
  co_return ConsoleOutcome::failed(TarnwickError::plain(passwordRecoveryUnavailableText(_api->settings().host())));
}

// Writes the page's style sheet from the current theme. The selectors rely on the object names and
// the dynamic properties set while building, so renaming either side silently drops the style.
void TarnwickTechnicianPage::applyLook() {
  ShellContext* shell = _instance.shell();
  TARNWICK_ASSERT(shell, return);
  // Every colour comes from the theme, and the page's rebuild makes the sheet again.
  const ThemeData& t = shell->theme().current();
  const Argb ink = t.bodyMedium.color;
  // Keeps the ink's red, green and blue and replaces its alpha. For ink 0xFF202020 and alpha 0x61
  // the result is 0x61202020, about 38 percent opaque.
  auto faded = [ink](unsigned alpha) { return (ink & 0x00FFFFFFu) | (alpha << 24); };
  // The placeholders stand for: 1 the page background, 2 the primary colour, 3 the ink, 4 the ink
  // faded for disabled text, 5 a faint ink for shading and hovering, 6 the hint colour for
  // borders. The faint shade is stronger in a dark theme, 0x14 or about 8 percent, than in a light
  // one, 0x0A or about 4 percent.
  const QString sheet =
      QString("QWidget#TarnwickTechnicianPage { background: %1; }"
              "QScrollArea#sign-in-view, QScrollArea#sign-in-view > QWidget > QWidget { background: transparent; }"
              "QPushButton[textButton=\"true\"] { background: transparent; color: %2; padding: 2px 8px; }"
              "QPushButton[textButton=\"true\"]:disabled { color: %4; }"
              "QPushButton[outlined=\"true\"]:disabled { color: %4; }"
              "QWidget[shade=\"true\"] { background: %5; }"
              "QCheckBox, QToolButton { color: %3; }"
              "QToolButton { background: transparent; border: none; padding: 2px 6px; }"
              "QToolButton:hover { background: %5; border-radius: 4px; }"
              "QToolButton#group-filter, QToolButton#more-options { border: 1px solid %6; border-radius: 6px; }")
          .arg(widget_helpers::cssRgba(t.scaffoldBackground), widget_helpers::cssRgba(t.primary), widget_helpers::cssRgba(ink),
               widget_helpers::cssRgba(faded(0x61)), widget_helpers::cssRgba(faded(t.brightness == Brightness::dark ? 0x14 : 0x0A)),
               widget_helpers::cssRgba(t.hintColor));
  // Setting a style sheet restyles the whole tree below the page, and repaint() comes here on each
  // call, so an unchanged sheet is not set again.
  if (styleSheet() != sheet) setStyleSheet(sheet);
  // A QWidget subclass does not paint the background of its style sheet unless this attribute is
  // set.
  setAttribute(Qt::WA_StyledBackground, true);
}

// Brings all widgets in line with the page's state; it hides QWidget::repaint() and is not a paint
// request. Code that changes _me, _busy, _error or the like calls it afterwards instead of
// touching widgets one by one. Before the views exist it does nothing.
void TarnwickTechnicianPage::repaint() {
  if (!_main) return;
  applyLook();
  const bool in = _me.has_value();
  _main->setCurrentIndex(in ? 1 : 0);
  // An empty range of 0 to 0 makes Qt show a moving busy bar; 0 to 1 with value 0 is a still,
  // empty one. The bar is never hidden, so the views below do not jump when work starts or ends.
  _progress->setRange(0, _busy ? 0 : 1);
  _progress->setValue(0);
  _activityButton->setVisible(gates().canManageUsers());
  _activityButton->setEnabled(!_busy);
  _userBlock->setVisible(in);
  if (in) {
    std::string name = jsonText(*_me, "name");
    // A name that is missing or only blanks falls back to the e-mail address, so the line still
    // says who is signed in.
    if (QString::fromStdString(name).trimmed().isEmpty()) name = jsonText(*_me, "email");
    const QString shown = QString::fromStdString("Logged in as: " + name);
    static_cast<ConsoleUserLine*>(_userName)->setLine(shown);
  }
  // Signed in, the fleet opens with the keyboard in its search field.
  const int view = _main->currentIndex();
  // exchange() stands first so that the new view is recorded whatever the other tests say. Going
  // from view 0 to 1 moves the keyboard once; the next repaint finds 1 again and leaves the focus
  // where the user has put it.
  if (std::exchange(_shownView, view) != view && in && _search->isEnabled()) _search->setFocus(Qt::OtherFocusReason);
  _signOutButton->setEnabled(!_busy);
  repaintSignIn();
  repaintFleet();
}

void TarnwickTechnicianPage::focusSignInView() {
  // Unless the keyboard is in the view already: the e-mail field, or the password when the
  // e-mail is remembered, or the code in the six-digit step.
  if (!_main || _busy || _me || !_main->widget(0)->isVisible()) return;
  // The window's own focus widget is asked, not the application's, so the test also holds while
  // another window is active.
  QWidget* focused = window()->focusWidget();
  if (focused && _main->widget(0)->isAncestorOf(focused)) return;
  // In the code step this is the code field. In password mode with an e-mail filled in it is the
  // password. Otherwise, with no e-mail or in link mode, where the password is hidden, it is the
  // e-mail field.
  QLineEdit* first = _codeStep ? _code : (!_emailLinkMode && !_email->text().trimmed().isEmpty()) ? _password : _email;
  if (first->isVisible() && first->isEnabled()) first->setFocus(Qt::OtherFocusReason);
}

// Sets every part of the sign-in view from _codeStep, _emailLinkMode, _busy and the other state
// each time, without regard to what showed before. It also runs on each change of the e-mail text,
// for the sake of the clear button.
void TarnwickTechnicianPage::repaintSignIn() {
  if (!_passwordForm) return;
  const QString errorStyle = QString("color: %1;").arg(errorColour(_instance));
  _codeForm->setVisible(_codeStep);
  _passwordForm->setVisible(!_codeStep);
  // The e-mail field is hidden during the code step but keeps its text, which tells the user which
  // account the code is for.
  _codeEmail->setText(_email->text().trimmed());
  _verifyButton->setEnabled(!_busy);
  _cancelCodeButton->setEnabled(!_busy);
  _code->setEnabled(!_busy);
  _email->setEnabled(!_busy);
  _password->setEnabled(!_busy);
  _password->setVisible(!_emailLinkMode);
  _showPasswordButton->setVisible(!_emailLinkMode);
  _forgotButton->setVisible(!_emailLinkMode);
  _password->setEchoMode(_showPassword ? QLineEdit::Normal : QLineEdit::Password);
  _showPasswordButton->setToolTip(_showPassword ? "Hide password" : "Show password");
  if (ShellContext* shell = _instance.shell())
    setAssetIcon(*shell, _showPasswordButton, _showPassword ? "visibility_off" : "visibility", 18);
  _clearEmailButton->setVisible(!_email->text().isEmpty());
  _clearEmailButton->setEnabled(!_busy);
  _signInButton->setText(_emailLinkMode ? "Send sign-in link" : "Sign in");
  _signInButton->setEnabled(!_busy);
  _forgotButton->setEnabled(!_busy);
  // An alternative that is not offered is treated in two ways: the Harrowby choice disappears,
  // while the e-mail choice stays visible and is only disabled further down.
  _harrowbyChoice->setVisible(!_codeStep && _harrowbyOffered);
  _harrowbyChoice->setEnabled(!_busy);
  _mailChoice->setVisible(!_codeStep);
  if (_emailLinkMode) setChoiceTexts(_mailChoice, "Back to password sign-in", "Use your Tarnwick password");
  else setChoiceTexts(_mailChoice, "Log in via one-time email", "A one-time link; authenticator code if enabled");
  _mailChoice->setEnabled(_emailSignInOffered && !_busy);
  _signInNoticeLabel->setVisible(_signInNotice.has_value());
  _signInNoticeLabel->setText(QString::fromStdString(_signInNotice.value_or("")));
  _cancelSignInButton->setVisible(_busy && _signInCallback);
  // _error is shared by both views: repaintFleet() writes the same text into the fleet's label,
  // and the user sees whichever belongs to the view in front.
  _signInError->setVisible(_error.has_value());
  _signInError->setStyleSheet(errorStyle);
  _signInError->setText(QString::fromStdString(_error.value_or("")));
}

// Applies the user's rights, the filters and the latest inventory to the fleet view, then hands
// the table its rows and the callbacks it needs. Rights decide whether a button is visible; the
// busy state and missing preconditions only disable it.
void TarnwickTechnicianPage::repaintFleet() {
  if (!_list) return;
  const TarnwickUserGates user = gates();
  const std::vector<const base::Json*> shown = shownComputers();
  const QString searchText = _search->text().trimmed();
  bool anyChecking = false;
  for (const auto& d : _devices) anyChecking = anyChecking || _presence.checking(d);
  if (!_search->text().isEmpty()) {
    // The count is inserted first and the user's text last, so a percent sign with a digit in the
    // search text is not taken for a placeholder.
    _summary->setText(QString("Showing %1 results for “%2”").arg(shown.size()).arg(searchText));
  } else {
    _summary->setText(QString::fromStdString(onlineSummary()));
  }
  const int lines = anyChecking ? 4 : 2;
  // Caps the summary at four lines while some computer is still being checked and at two
  // otherwise. With a line spacing of 16 that is 66 or 34 pixels.
  _summary->setMaximumHeight(_summary->fontMetrics().lineSpacing() * lines + 2);
  _addComputer->setVisible(user.can("addComputer"));
  _addComputer->setEnabled(!_busy && !_groups.empty());
  _manageUsers->setVisible(user.canManageUsers());
  _manageUsers->setEnabled(!_busy);
  _tendline->setVisible(user.can("tendline"));
  _tendline->setEnabled(!_busy && user.remoteEnabled());
  // Has to follow the setVisible() calls above, since the width it needs counts only the buttons
  // that are not hidden.
  fitTitleRow();
  _pausedNotice->setVisible(_me && !user.remoteEnabled());
  _clearSearch->setVisible(!_search->text().isEmpty());
  _groupFilter->setVisible(_groups.size() > 1);
  std::size_t notHidden = 0;
  // Counts over the known groups instead of subtracting the size of _hiddenGroups, so a hidden id
  // whose group no longer exists does not distort the figure. Five groups with two of them hidden
  // read "Groups (3/5)".
  for (const auto& [id, name] : _groups) notHidden += _hiddenGroups.count(id) ? 0 : 1;
  _groupFilter->setText(QString("Groups (%1/%2)").arg(notHidden).arg(_groups.size()));
  _onlineOnlyBox->setChecked(_onlineOnly);
  _refreshButton->setEnabled(!_busy);
  _fleetError->setVisible(_error.has_value());
  _fleetError->setStyleSheet(QString("color: %1;").arg(errorColour(_instance)));
  _fleetError->setText(QString::fromStdString(_error.value_or("")));

  TarnwickComputerList::Inputs inputs;
  // These are pointers to records, not copies, so the records must stay in place while the table
  // uses them.
  inputs.computers = shown;
  inputs.statusOf = [this](const base::Json& r) { return _presence.status(r); };
  inputs.actionsFor = [this](QWidget* cell, const base::Json& r) { actionsFor(cell, r); };
  inputs.emptyText = std::string(_devices.empty() ? console_text::kNoComputersAssigned : console_text::kNoComputersMatch);
  inputs.connectionActionFor = [this](const base::Json& r) { return connectionAction(r); };
  inputs.groupsActionFor = [this](const base::Json& r) { return groupsAction(r); };
  // An empty function tells the table that there is no such action for this user. The returned
  // action holds its own copy of the record, so it does not depend on the list still being
  // unchanged when it runs.
  inputs.modulesActionFor = [this](const base::Json& r) -> std::function<void()> {
    if (!can("manageModules")) return {};
    return [this, r] { deviceAction("modules", r); };
  };
  inputs.platformPicture = [this](const std::string& word) { return platformPicture(word); };
  inputs.windowsPicture = [this](const std::string& version) {
    // The badge is filled with the theme's card colour: a picture of each theme is kept.
    ShellContext* shell = _instance.shell();
    const QColor surface = QColor::fromRgba(shell ? shell->theme().current().cardColor : 0xFFFFFFFF);
    // Version and surface colour together form the key, so a theme switch draws a new badge and
    // switching back finds the old one. The prefix keeps these entries apart from those of
    // platformPicture(), which share _pictures.
    const std::string key = "windows-mark:" + version + ":" + std::to_string(surface.rgba());
    auto cached = _pictures.find(key);
    if (cached != _pictures.end()) return cached->second;
    QPixmap picture = tarnwickWindowsIconPixmap(version, surface, devicePixelRatioF());
    _pictures[key] = picture;
    return picture;
  };
  inputs.sortIcon = [this](const std::string& name) {
    ShellContext* shell = _instance.shell();
    return shell ? themedAssetIcon(*shell, name) : QIcon();
  };
  inputs.showGroups = _groups.size() > 1;
  inputs.refreshCount = _inventoryRefreshCount;
  _list->update(std::move(inputs));
}

// Returns the picture for a platform word, drawn once and then served from _pictures. Without a
// shell or an assets folder the result is a null pixmap, and nothing is cached, so a later call
// can still succeed.
QPixmap TarnwickTechnicianPage::platformPicture(const std::string& word) {
  static const std::map<std::string, std::string> files = {{"windows", "win.svg"}, {"linux", "linux.svg"}, {"darwin", "mac.svg"}};
  auto file = files.find(word);
  ShellContext* shell = _instance.shell();
  if (!shell || shell->assetsRoot.empty()) return {};
  // Any other platform shows a generic computer, a line icon in the theme's text colour.
  const Argb ink = shell->theme().current().bodyMedium.color;
  // The three platform pictures come from fixed files and are keyed by word alone. All other words
  // share one generic picture per ink colour, so two unknown platforms use the same entry and a
  // theme switch gets a new one.
  const std::string key = file == files.end() ? "other:" + std::to_string(ink) : word;
  auto cached = _pictures.find(key);
  if (cached != _pictures.end()) return cached->second;
  QPixmap picture = file == files.end()
                        ? assetIconPixmap(*shell, "computer", ink, 20)
                        : QIcon(QString::fromStdString(shell->assetsRoot + "/assets/" + file->second)).pixmap(20, 20);
  _pictures[key] = picture;
  return picture;
}

// Fills or refreshes the action cell of one table row. The widgets are kept between refreshes when
// they still fit, and only their text, action and enabled state are renewed.
void TarnwickTechnicianPage::actionsFor(QWidget* cell, const base::Json& record) {
  const bool mine = isThisComputer(record);
  auto* connectButton = cell->findChild<QPushButton*>("connect", Qt::FindDirectChildrenOnly);
  auto* more = cell->findChild<QToolButton*>("more-options", Qt::FindDirectChildrenOnly);
  const bool mineShown = cell->findChild<QLabel*>("this-computer", Qt::FindDirectChildrenOnly) != nullptr;
  // Rebuilds when the cell is new or when the answer to "is this our own computer" has changed,
  // because the two cases hold different widgets: a label here, a Connect button elsewhere. The
  // cell must be emptied first, since a widget that already has a layout does not accept another.
  if (!more || mine != mineShown) {
    clearActionsCell(cell);
    auto* row = new QHBoxLayout(cell);
    row->setContentsMargins(0, 6, 4, 6);
    row->addStretch(1);
    connectButton = nullptr;
    if (mine) {
      auto* label = new QLabel("This computer", cell);
      label->setObjectName("this-computer");
      row->addWidget(label);
    } else {
      connectButton = new QPushButton(cell);
      connectButton->setObjectName("connect");
      connectButton->setDefault(true);
      row->addWidget(connectButton);
    }
    more = new QToolButton(cell);
    more->setObjectName("more-options");
    if (ShellContext* shell = _instance.shell()) setAssetIcon(*shell, more, "more_vert", 18);
    more->setToolTip("More options");
    // The menu is found by the computer's id when it opens: it always shows the latest record.
    const std::string id = jsonText(record, "id");
    QObject::connect(more, &QToolButton::clicked, cell, [this, more, id] { showRowMenu(more, id); });
    row->addWidget(more);
    // Children added to a parent that is already visible stay hidden until shown. The stretch is
    // an item without a widget, hence the null test.
    for (int i = 0; i < row->count(); ++i)
      if (QWidget* w = row->itemAt(i)->widget()) w->show();
  }
  if (connectButton) {
    connectButton->setText(hasHostUpdate(record) ? "Updating" : "Connect");
    auto action = connectionAction(record);
    connectButton->setEnabled(static_cast<bool>(action));
    // The button is reused over many refreshes. Without dropping the earlier connections, one
    // click would start the action once for each refresh so far, the older ones with outdated
    // records.
    QObject::disconnect(connectButton, &QPushButton::clicked, nullptr, nullptr);
    // An empty action leaves the button disabled and unconnected.
    if (action) QObject::connect(connectButton, &QPushButton::clicked, cell, action);
  }
  more->setEnabled(!_busy);
}

// Returns a pointer into _devices, or null when no computer has the id. It is good only until the
// list changes, so callers that keep a record longer copy it.
const base::Json* TarnwickTechnicianPage::deviceById(const std::string& id) const {
  for (const auto& d : _devices)
    if (jsonText(d, "id") == id) return &d;
  return nullptr;
}

void TarnwickTechnicianPage::showRowMenu(QToolButton* anchor, const std::string& id) {
  // A second press on the same computer's button closes its menu.
  if (_rowMenu && _rowMenu->isVisible()) {
    // A menu open for another computer is closed and the new one opens; only the same id ends
    // here.
    const bool same = _rowMenu->property("deviceId").toString().toStdString() == id;
    _rowMenu->close();
    if (same) return;
  }
  const base::Json* listed = deviceById(id);
  if (!listed) return;
  // Copied because the menu outlives this call and a refresh may replace _devices in the meantime.
  const base::Json record = *listed;
  // The menu belongs to the page, not to the row's button: refreshes that rebuild parts of
  // the table leave it open, and a choice made late still reaches its action.
  auto* menu = new QMenu(this);
  _rowMenu = menu;
  menu->setObjectName("row-menu");
  menu->setProperty("deviceId", QString::fromStdString(id));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QMenu* share = nullptr;
  for (const auto& entry : rowMenuEntries(record, gates(), _presence.status(record), isThisComputer(record))) {
    QMenu* target = menu;
    if (entry.submenu == "Share") {
      // The submenu is made on meeting its first entry, so it takes that entry's place in the menu
      // and does not appear at all when nothing can be shared. Later Share entries join it even if
      // others stand between them.
      if (!share) {
        share = menu->addMenu("Share");
        share->menuAction()->setObjectName("menu-share");
      }
      target = share;
    }
    QAction* action = target->addAction(QString::fromStdString(entry.label));
    action->setObjectName(QString::fromStdString("menu-" + entry.kind));
    action->setEnabled(entry.enabled);
    const std::string kind = entry.kind;
    QObject::connect(action, &QAction::triggered, this, [this, kind, id, record] {
      // The record as the latest inventory has it, when the computer is still listed.
      const base::Json* latest = deviceById(id);
      deviceAction(kind, latest ? *latest : record);
    });
  }
  menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height())));
}

// Opens the group filter below its button, or closes it when it is already open. The menu object
// is kept, but its content is built anew at each opening, so it follows the present groups and
// _hiddenGroups.
void TarnwickTechnicianPage::showGroupMenu() {
  if (_groupMenu && _groupMenu->isVisible()) {
    _groupMenu->close();
    return;
  }
  _groupFilter->setFocus();
  if (!_groupMenu) {
    _groupMenu = new QMenu(_groupFilter);
    _groupMenu->setObjectName("group-menu");
  }
  _groupMenu->clear();
  auto addButton = [this](const char* text, const char* key, std::function<void()> onClick) {
    // A widget inside a menu handles its own clicks, so the menu stays open and several groups can
    // be switched in one visit.
    auto* action = new QWidgetAction(_groupMenu);
    auto* b = new QPushButton(text);
    b->setObjectName(key);
    b->setFlat(true);
    QObject::connect(b, &QPushButton::clicked, this, std::move(onClick));
    action->setDefaultWidget(b);
    _groupMenu->addAction(action);
  };
  std::vector<QCheckBox*> boxes;
  // The two buttons are connected before the check boxes exist. They share this function object
  // and find it filled in once the loop below has run; each closure keeps it alive as long as its
  // button can be clicked.
  auto refreshBoxes = std::make_shared<std::function<void()>>();
  addButton("Select All", "group-filter-select-all", [this, refreshBoxes] {
    _hiddenGroups.clear();
    (*refreshBoxes)();
    repaintFleet();
  });
  addButton("Deselect All", "group-filter-deselect-all", [this, refreshBoxes] {
    for (const auto& [id, name] : _groups) _hiddenGroups.insert(id);
    (*refreshBoxes)();
    repaintFleet();
  });
  _groupMenu->addSeparator();
  for (const auto& [id, name] : _groups) {
    auto* action = new QWidgetAction(_groupMenu);
    auto* box = new QCheckBox(QString::fromStdString(name));
    box->setObjectName(QString::fromStdString("group-filter-" + id));
    // Set before toggled is connected, so building the menu neither edits _hiddenGroups nor
    // repaints the fleet.
    box->setChecked(!_hiddenGroups.count(id));
    const std::string groupId = id;
    QObject::connect(box, &QCheckBox::toggled, this, [this, groupId](bool on) {
      if (on) _hiddenGroups.erase(groupId);
      else _hiddenGroups.insert(groupId);
      repaintFleet();
    });
    action->setDefaultWidget(box);
    _groupMenu->addAction(action);
    boxes.push_back(box);
  }
  *refreshBoxes = [this, boxes] {
    for (QCheckBox* box : boxes) {
      // Takes the id back out of the object name given above: "group-filter-7" yields "7". The
      // prefix here and there must stay the same.
      const std::string id = box->objectName().toStdString().substr(std::string("group-filter-").size());
      // Without blocking, every changed box would run its toggled handler and repaint the fleet.
      // The button that called this has already updated _hiddenGroups and repaints once at the
      // end.
      const QSignalBlocker block(box);
      box->setChecked(!_hiddenGroups.count(id));
    }
  };
  _groupMenu->popup(_groupFilter->mapToGlobal(QPoint(0, _groupFilter->height())));
}

// Installs two hooks on the window manager, then returns the Home widget with the console inside.
// The hooks come first, so they are in place before the page can open a session. The result has no
// parent, so the caller takes it over; the console page belongs to it.
QWidget* buildTarnwickTechnicianPage(WindowContext& instance) {
  // No session window is opened to this computer's own Host.
  instance.windowManager().ownHostRefusal = [](const std::string& peer) { return TarnwickLocalHost::requireOtherComputer(peer); };
  // A tab of a managed computer is found by the peer string the service hands out.
  instance.windowManager().managedPeerId = [settings = TarnwickServiceSettings::installed()](const std::string& peer) {
    return tarnwickPeerId(peer, settings);
  };
  // The Home tab's page keeps its name; the console fills it.
  auto* home = new QWidget;
  home->setObjectName("Home");
  auto* column = new QVBoxLayout(home);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(new TarnwickTechnicianPage(instance, {}, home));
  return home;
}

}  // namespace tarnwick::app
