#pragma once
// The chat view over a chat model (the connection manager's side page, or the content of a
// session's floating chat window) and the floating window itself.
#include <memory>
#include <optional>

#include <QPointF>
#include <QWidget>

#include "app/native/lifetime.h"
#include "app/shell/change_notifier.h"
#include "app/shell/widgets/draggable.h"

class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QLabel;

namespace tarnwick::app {

class ShellContext;
namespace models {
class ChatModel;
}

enum class ChatPageType { none, desktopCM };

// Messages of the selected conversation (a date line before each day), the input field and
// the send button. In the connection manager the input is read-only while the conversation's
// connection is marked disconnected.
class ChatPage final : public QWidget {
 public:
  // Without a model, the window's global aggregate's.
  ChatPage(ShellContext& ctx, models::ChatModel* model, ChatPageType type = ChatPageType::none, QWidget* parent = nullptr);
  ~ChatPage() override;

  models::ChatModel& model() { return *model_; }
  QPlainTextEdit* input() const { return input_; }
  // Bubbles shown, oldest first.
  int bubbleCount() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild();
  void syncInput();

  ShellContext& ctx_;
  models::ChatModel* model_;
  ChatPageType type_;
  int listener_ = 0;
  QScrollArea* scroll_ = nullptr;
  QWidget* list_ = nullptr;
  QVBoxLayout* listLayout_ = nullptr;
  QPlainTextEdit* input_ = nullptr;
  QPushButton* send_ = nullptr;
  bool leftShiftDown_ = false;
  ChangeNotifier* server_ = nullptr;  // the window's incoming connections (same life as the model)
  int serverListener_ = 0;
  bool syncing_ = false;
  LifetimeToken modelAlive_;
};

// The floating chat window of a session: 250 x 350 at the stored chat position (the initial one
// the first time), dragged by its title bar inside its parent, a close button, the chat view.
class DraggableChatWindow final : public Draggable {
 public:
  DraggableChatWindow(ShellContext& ctx, models::ChatModel& model, QPointF chatInitPos, QWidget* overlay);
  ~DraggableChatWindow() override;
  ChatPage* page() const { return page_; }
  QWidget* titleBar() const { return title_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void followFocus(bool focused);

  models::ChatModel& model_;
  ChatPage* page_ = nullptr;
  QWidget* title_ = nullptr;
  QWidget* titleContent_ = nullptr;
  int focusListener_ = 0;
  LifetimeToken modelAlive_;
};

// The builder the chat models use for their floating window.
QWidget* buildDraggableChatWindow(ShellContext& ctx, models::ChatModel& model, QWidget* overlay, QPointF position);

}  // namespace tarnwick::app
