/*
 * Builds the chat view and the floating window that carries it. A change in the chat model calls
 * ChatPage::rebuild, which drops the rows shown, lays out the selected conversation again and
 * scrolls to its end. Text goes the other way: typing writes the model's inputText, and the send
 * button or an Enter the model accepts passes it on. The model may go before these widgets do, so
 * slots and filters test a lifetime token before touching it. DraggableChatWindow finds the parts
 * its builder made by object name, so those names must stay the same in both places.
 */
#include "app/shell/images.h"
#include "app/views/chat/chat_page.h"

#include <functional>
#include <optional>

#include <QColor>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include "app/shell/common.h"
#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/shell/widgets/draggable_positions.h"
#include "app/shell/refresh_wrapper.h"
#include "app/models/chat_model.h"
#include "app/models/ffi.h"
#include "app/models/server_model.h"

namespace tarnwick::app {

namespace {

// X11's keysym for the left Shift key, compared with nativeVirtualKey(); the right one is 0xffe2.
constexpr int kLeftShiftKeysym = 0xffe1;

// Null when the context's FFI is not a models::FFI. A ChatPage that gets no model either way stays
// a bare layout without listeners.
models::ChatModel* globalChatModel(ShellContext& ctx) {
  auto* global = dynamic_cast<models::FFI*>(&ctx.globalFFI());
  return global ? &global->chatModel() : nullptr;
}

// "9:05", "14:30": the hour without a leading zero, the minute with two digits.
QString timeOf(const QDateTime& at) { return at.toString("H:mm"); }

// One of the module's drawings in a single colour.
QPixmap chatTintedAsset(ShellContext& ctx, const char* asset, int size, const QColor& colour) {
  // Twice the pixels at ratio 2 keeps the drawing sharp on dense screens: size 18 gives 36 x 36
  // pixels, still painted and laid out as 18 x 18.
  QPixmap out(size * 2, size * 2);
  out.setDevicePixelRatio(2);
  out.fill(Qt::transparent);
  QSvgRenderer renderer(QString::fromStdString(ctx.assetsRoot + "/assets/" + asset));
  // A drawing that did not load leaves a transparent pixmap of the full size, so the layout around
  // it does not shift.
  if (!renderer.isValid()) return out;
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  renderer.render(&p, QRectF(0, 0, size, size));
  // SourceIn keeps the alpha already painted and replaces the colour, so only the drawing's shape
  // and soft edges survive, not its own colours.
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(QRectF(0, 0, size, size), colour);
  return out;
}

// Makes one full-width row, a child of parent, with the bubble at the side of its sender. The
// caller decides whether the message is local and how wide the bubble may grow.
QWidget* bubble(const models::ChatMessage& m, bool local, QWidget* parent, int maxWidth) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(8, 2, 8, 2);
  auto* box = new QWidget(row);
  // Both names start with "chatBubble", which bubbleCount() searches for. The style sheet selects
  // by this name too, so the fill and corners apply to the box and not to widgets inside it.
  box->setObjectName(local ? "chatBubbleLocal" : "chatBubblePeer");
  // The corner toward the sender is sharper than the others. Both fills carry white text in
  // either theme: the product's accent, and a slate dark enough for small text.
  box->setStyleSheet(QString("QWidget#%1 { background: %2; border-top-left-radius: 8px; border-top-right-radius: 8px;"
                             " border-bottom-left-radius: %3px; border-bottom-right-radius: %4px; }"
                             " QLabel { color: white; background: transparent; }")
                         .arg(box->objectName(), local ? "#0071FF" : "#546E7A")
                         .arg(local ? 8 : 2)
                         .arg(local ? 2 : 8));
  auto* inner = new QVBoxLayout(box);
  inner->setContentsMargins(10, 6, 10, 6);
  inner->setSpacing(2);
  auto* text = new QLabel(QString::fromStdString(m.text), box);
  text->setObjectName("chatText");
  text->setWordWrap(true);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  auto* time = new QLabel(timeOf(m.createdAt), box);
  time->setStyleSheet("font-size: 10px;");
  inner->addWidget(text);
  inner->addWidget(time, 0, local ? Qt::AlignRight : Qt::AlignLeft);
  // rebuild() passes 175 or more, so the floor of 60 only matters if a caller asks for less.
  box->setMaximumWidth(std::max(60, maxWidth));
  // The stretch takes the free width: before the box it pushes a local message to the right, after
  // it a peer's to the left.
  if (local) layout->addStretch(1);
  layout->addWidget(box);
  if (!local) layout->addStretch(1);
  return row;
}

}  // namespace

// Makes all widgets first and connects them to the model after, because rebuild() uses the list,
// the input and the button without testing them.
ChatPage::ChatPage(ShellContext& ctx, models::ChatModel* model, ChatPageType type, QWidget* parent)
    : QWidget(parent), ctx_(ctx), model_(model ? model : globalChatModel(ctx)), type_(type) {
  setObjectName("chatPage");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 8);
  layout->setSpacing(4);
  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  list_ = new QWidget(scroll_);
  listLayout_ = new QVBoxLayout(list_);
  listLayout_->setContentsMargins(0, 4, 0, 4);
  listLayout_->setSpacing(2);
  scroll_->setWidget(list_);
  // The messages lie on the ground of the window around them, in either theme: the scroll
  // area would fill it with the light palette a widget built after the window's gets.
  scroll_->viewport()->setAutoFillBackground(false);
  list_->setAutoFillBackground(false);
  layout->addWidget(scroll_, 1);
  auto* inputRow = new QHBoxLayout();
  inputRow->setContentsMargins(8, 0, 8, 0);
  input_ = new QPlainTextEdit(this);
  input_->setObjectName("chatInput");
  input_->setPlaceholderText(QString::fromStdString(translate(ctx, "Write a message")));
  input_->setLayoutDirection(Qt::LeftToRight);
  input_->setFixedHeight(52);
  input_->installEventFilter(this);
  send_ = new QPushButton(this);
  send_->setObjectName("chatSend");
  setAssetIcon(ctx, send_, "send", 18, 0xFFFFFFFF);
  send_->setFixedSize(36, 36);
  send_->setStyleSheet("QPushButton { background: #2C8CFF; color: white; border-radius: 18px; font-size: 16px; }");
  inputRow->addWidget(input_, 1);
  inputRow->addWidget(send_);
  layout->addLayout(inputRow);
  // Without a model nothing below may run: the slots use model_ once the token test has passed.
  if (!model_) return;
  // Must be set before the first rebuild(), which returns at once on an expired token.
  modelAlive_ = model_->aliveToken();
  // The listeners hold a bare this, so their ids are kept for the destructor to remove them.
  listener_ = model_->addListener([this] { rebuild(); });
  // In the connection manager the input follows its connection's state too.
  if (type_ == ChatPageType::desktopCM)
    if (auto* global = dynamic_cast<models::FFI*>(&ctx_.globalFFI())) {
      // Stays null for any other page type, which is how the destructor knows whether there is a
      // second listener to remove.
      server_ = &global->serverModel();
      serverListener_ = server_->addListener([this] { rebuild(); });
    }
  // These hooks are stored in the model, so they hold the input by QPointer: once the field is
  // destroyed they do nothing or answer false. A disabled or read-only field is not given the
  // focus.
  model_->focusInput = [input = QPointer<QPlainTextEdit>(input_)] {
    if (input && input->isEnabled() && !input->isReadOnly()) input->setFocus();
  };
  model_->inputHasFocus = [input = QPointer<QPlainTextEdit>(input_)] { return input && input->hasFocus(); };
  // syncing_ is set while syncInput() fills the field, so text that came from the model is not
  // written back to it.
  connect(input_, &QPlainTextEdit::textChanged, this, [this] {
    if (!syncing_ && !modelAlive_.expired()) model_->inputText = input_->toPlainText().toStdString();
  });
  // The draft is cleared only after send() has been given its text. If send() causes a rebuild,
  // that still finds the field and inputText equal and leaves the field alone; syncInput() then
  // empties it.
  connect(send_, &QPushButton::clicked, this, [this] {
    if (modelAlive_.expired() || input_->isReadOnly()) return;
    model_->send(models::ChatMessage{input_->toPlainText().toStdString(), model_->localUser, QDateTime::currentDateTime()});
    model_->inputText.clear();
    syncInput();
  });
  // Shows what the model already holds, since the listeners only bring later changes.
  rebuild();
}

// One token covers both models, as the server model lives as long as the chat model. If it has
// expired there is nothing left to detach from.
ChatPage::~ChatPage() {
  if (model_ && !modelAlive_.expired()) {
    model_->removeListener(listener_);
    if (server_) server_->removeListener(serverListener_);
    model_->focusInput = nullptr;
    model_->inputHasFocus = nullptr;
  }
}

// Searches everything below list_ by name, so date lines and the rows around the bubbles are not
// counted.
int ChatPage::bubbleCount() const { return list_->findChildren<QWidget*>(QRegularExpression("^chatBubble")).size(); }

// Copies the model's draft into the field, the opposite direction of the textChanged slot.
void ChatPage::syncInput() {
  const QString text = QString::fromStdString(model_->inputText);
  // While the user types, the two are already equal. Returning here matters because setPlainText()
  // would reset the cursor and the undo history on each model change.
  if (input_->toPlainText() == text) return;
  syncing_ = true;
  input_->setPlainText(text);
  syncing_ = false;
}

// Redraws the whole list instead of patching it, then refreshes the input's state. It runs on each
// model notice and, in the connection manager, on each server notice.
void ChatPage::rebuild() {
  if (!model_ || modelAlive_.expired()) return;
  // takeAt() hands over the layout item but not its widget, so each is freed separately. The
  // widget goes through deleteLater(), as a rebuild may start inside one of its own events; the
  // trailing stretch has no widget.
  while (QLayoutItem* item = listLayout_->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  // Null when there is no such conversation. The list then stays empty, but the input below is
  // still brought up to date.
  const models::MessageBody* body = model_->conversation(model_->selectedKey);
  // Bubbles take up to 70% of the page, and a page narrower than 250 counts as 250: width 400
  // gives 280, width 100 gives 175.
  const int maxWidth = static_cast<int>(std::max(width(), 250) * 0.7);
  // Starts as an invalid date, which differs from any valid one, so the first message gets its
  // date line. Messages of 3, 3 and 4 May give a line, two bubbles, a line and one bubble.
  QDate day;
  if (body) {
    // The list is newest first; the view reads top to bottom.
    for (auto it = body->messages.rbegin(); it != body->messages.rend(); ++it) {
      if (it->createdAt.date() != day) {
        day = it->createdAt.date();
        auto* separator = new QLabel(QLocale().toString(day, QLocale::ShortFormat), list_);
        separator->setObjectName("chatDate");
        separator->setAlignment(Qt::AlignCenter);
        separator->setStyleSheet("color: palette(text); font-size: 11px;");
        listLayout_->addWidget(separator);
      }
      listLayout_->addWidget(bubble(*it, it->author.id == model_->localUser.id, list_, maxWidth));
    }
  }
  // Takes the height left over, so a short conversation stays at the top instead of spreading out.
  listLayout_->addStretch(1);
  bool readOnly = false;
  // Other page types stay writable, and so does a conversation whose connection is not found; only
  // a client found and marked disconnected locks the input.
  if (type_ == ChatPageType::desktopCM) {
    if (auto* global = dynamic_cast<models::FFI*>(&ctx_.globalFFI())) {
      auto client = global->serverModel().clientById(model_->selectedKey.connId);
      readOnly = client && client->disconnected;
    }
  }
  input_->setReadOnly(readOnly);
  send_->setEnabled(!readOnly);
  syncInput();
  // The scroll bar's maximum grows only once the new rows are laid out, so the jump to the end
  // waits for the event loop. The call is dropped if scroll_ is destroyed first.
  QMetaObject::invokeMethod(
      scroll_, [bar = QPointer<QScrollBar>(scroll_->verticalScrollBar())] { if (bar) bar->setValue(bar->maximum()); },
      Qt::QueuedConnection);
}

// Sees the input field's keys before the field does. Returning true keeps the key from it,
// returning false lets it act as usual.
bool ChatPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == input_ && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
    auto* key = static_cast<QKeyEvent*>(event);
    // A native key of 0 means the event carried no code, as with a synthesized one, and counts as
    // left. The right Shift leaves the flag as it was.
    if (key->key() == Qt::Key_Shift) {
      // Only the left Shift key lets Enter break the line.
      const bool left = key->nativeVirtualKey() == kLeftShiftKeysym || key->nativeVirtualKey() == 0;
      if (left) leftShiftDown_ = event->type() == QEvent::KeyPress;
      return false;
    }
    if (event->type() == QEvent::KeyPress && model_ && !modelAlive_.expired()) {
      const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
      if (!enter) return false;
      // Enter is swallowed here, so a locked field never reaches the model.
      if (input_->isReadOnly()) return true;
      // onInputKey() is not passed the text, so the model's draft has to be current before the
      // call.
      model_->inputText = input_->toPlainText().toStdString();
      // The flag tells which Shift it was, the modifier that one is down now. Without the second
      // test, a release that went to another widget would leave Enter breaking lines.
      const bool taken = model_->onInputKey(true, leftShiftDown_ && (key->modifiers() & Qt::ShiftModifier));
      // A key the model took may have changed the draft, so the field is refreshed. One it did not
      // take goes on to the field, which inserts the line break.
      if (taken) syncInput();
      return taken;
    }
  }
  return QWidget::eventFilter(watched, event);
}

namespace {

// The chat window's title bar, its drag handle: each move of a press that began on it moves the
// window by as much.
class ChatTitleBar final : public QWidget {
 public:
  explicit ChatTitleBar(std::function<void(QPointF)> onPanUpdate) : onPanUpdate_(std::move(onPanUpdate)) {}

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) dragFrom_ = event->globalPosition();
    QWidget::mousePressEvent(event);
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!dragFrom_) return;
    // Measured in global coordinates because the window moves under the pointer, which would
    // distort local ones. Each step starts from the last position: 100, 110, 125 gives moves of 10
    // and 15.
    const QPointF delta = event->globalPosition() - *dragFrom_;
    dragFrom_ = event->globalPosition();
    if (onPanUpdate_) onPanUpdate_(delta);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Releasing any button ends the drag, not just the left one.
    dragFrom_.reset();
    QWidget::mouseReleaseEvent(event);
  }

 private:
  std::function<void(QPointF)> onPanUpdate_;
  std::optional<QPointF> dragFrom_;
};

// The first time at the initial position; later where the user left it.
std::shared_ptr<DraggableKeyPosition> storedChatPosition(ShellContext& ctx, QPointF chatInitPos) {
  // Only a local helper; the returned shared pointer keeps the chat position alive after it is
  // gone.
  DraggablePositions positions(ctx);
  positions.load();
  if (positions.chat->isInvalid()) positions.chat->update(chatInitPos);
  return positions.chat;
}

// The builder must have run by the time Draggable's constructor returns, since DraggableChatWindow
// looks up its widgets right after. It holds ctx and model by reference, so both must still exist
// when it runs.
DraggableParams chatWindowParams(ShellContext& ctx, models::ChatModel& model, QPointF chatInitPos) {
  DraggableParams p;
  p.checkKeyboard = true;
  p.checkScreen = true;
  p.position = storedChatPosition(ctx, chatInitPos);
  p.width = 250;
  p.height = 350;
  p.setChatWindowPosition = [&model, alive = model.aliveToken()](QPointF at) {
    if (!alive.expired()) model.setChatWindowPosition(at);
  };
  p.builder = [&ctx, &model](std::function<void(QPointF)> onPanUpdate) -> QWidget* {
    const ThemeData& look = ctx.theme().current();
    auto* frame = new QWidget;
    frame->setObjectName("chatWindowFrame");
    frame->setAttribute(Qt::WA_StyledBackground, true);
    // In the window's theme, and in the new one after a change.
    setThemedStyleSheet(ctx, frame, [](const ThemeData& t) {
      // HexArgb keeps the background's alpha, which a plain name() would drop.
      return QStringLiteral("QWidget#chatWindowFrame { background: %1; border: 1px solid %2; }")
          .arg(QColor::fromRgba(t.dialogBackground).name(QColor::HexArgb),
               t.brightness == Brightness::dark ? "#4A4B52" : "#D0D0D0");
    });
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    auto* title = new ChatTitleBar(std::move(onPanUpdate));
    title->setObjectName("chatTitleBar");
    title->setFixedHeight(38);
    title->setAttribute(Qt::WA_StyledBackground, true);
    title->setStyleSheet("QWidget#chatTitleBar { border-bottom: 1px solid rgba(128,128,128,102); }");
    auto* titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(8, 0, 4, 0);
    auto* titleContent = new QWidget(title);
    titleContent->setObjectName("chatTitleContent");
    auto* content = new QHBoxLayout(titleContent);
    content->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(titleContent);
    icon->setObjectName("chatTitleIcon");
    icon->setPixmap(chatTintedAsset(ctx, "chat.svg", 18, QColor::fromRgba(look.primary)));
    auto* label = new QLabel(QString::fromStdString(translate(ctx, "Chat")), titleContent);
    label->setObjectName("chatTitle");
    content->addWidget(icon);
    content->addWidget(label);
    titleRow->addWidget(titleContent);
    titleRow->addStretch(1);
    auto* close = new QPushButton(title);
    close->setObjectName("chatClose");
    // The colour is baked into the pixmap, so a theme change needs a new one. It reads the current
    // theme at each run rather than using look, which belongs to the time of building.
    auto paintClose = [&ctx, close] {
      close->setIcon(QIcon(chatTintedAsset(ctx, "close.svg", 16, QColor::fromRgba(ctx.theme().current().onSurface))));
    };
    paintClose();
    onRebuild(close, paintClose);
    close->setIconSize(QSize(16, 16));
    close->setToolTip(QString::fromStdString(translate(ctx, "Close")));
    close->setFlat(true);
    close->setFixedSize(28, 28);
    // Goes through the model instead of closing the widget here, so the model knows that the
    // window is gone.
    QObject::connect(close, &QPushButton::clicked, close, [&model, alive = model.aliveToken()] {
      if (!alive.expired()) model.hideChatWindowOverlay();
    });
    titleRow->addWidget(close);
    layout->addWidget(title);
    // With type none the input is not locked by a connection's state. Of a height of 350, the
    // margins take 2 and the title 38, leaving 310 for the page.
    layout->addWidget(new ChatPage(ctx, &model, ChatPageType::none, frame), 1);
    return frame;
  };
  return p;
}

}  // namespace

DraggableChatWindow::DraggableChatWindow(ShellContext& ctx, models::ChatModel& model, QPointF chatInitPos, QWidget* overlay)
    : Draggable(chatWindowParams(ctx, model, chatInitPos), overlay), model_(model), modelAlive_(model.aliveToken()) {
  setObjectName("draggableChatWindow");
  title_ = findChild<QWidget*>("chatTitleBar");
  titleContent_ = findChild<QWidget*>("chatTitleContent");
  // ChatPage declares no Q_OBJECT, so findChild cannot look for that type; it is found as a
  // QWidget and cast.
  page_ = dynamic_cast<ChatPage*>(findChild<QWidget*>("chatPage"));
  focusListener_ = model.chatWindowFocused.listen([this](const bool& focused) { followFocus(focused); });
  // The listener covers later changes, this call the state the model is in now.
  followFocus(model.chatWindowFocused.get());
  // A press anywhere in the window makes it the active part of the session window.
  for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
  // findChildren() leaves out the window itself, so it needs its own filter.
  installEventFilter(this);
  show();
  raise();
}

DraggableChatWindow::~DraggableChatWindow() {
  if (!modelAlive_.expired()) model_.chatWindowFocused.unlisten(focusListener_);
}

void DraggableChatWindow::followFocus(bool focused) {
  if (!titleContent_) return;
  // setGraphicsEffect() takes ownership and deletes the effect set before, so a new one each time
  // does not pile up. Only the icon and title fade; the close button and the messages keep full
  // strength.
  auto* effect = new QGraphicsOpacityEffect(titleContent_);
  effect->setOpacity(focused ? 1.0 : 0.4);
  titleContent_->setGraphicsEffect(effect);
}

// Only observes the press and then passes it to Draggable, so a click on a button both focuses the
// window and still reaches the button unless Draggable takes it.
bool DraggableChatWindow::eventFilter(QObject* watched, QEvent* event) {
  auto* pressed = qobject_cast<QWidget*>(watched);
  if (event->type() == QEvent::MouseButtonPress && pressed && (pressed == this || isAncestorOf(pressed)) &&
      !modelAlive_.expired())
    model_.focusChatWindow();
  return Draggable::eventFilter(watched, event);
}

QWidget* buildDraggableChatWindow(ShellContext& ctx, models::ChatModel& model, QWidget* overlay, QPointF position) {
  return new DraggableChatWindow(ctx, model, position, overlay);
}

}  // namespace tarnwick::app
