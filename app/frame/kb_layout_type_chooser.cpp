/*
 * Decides whether the user must state the local keyboard's layout type, asks for it in a dialog,
 * and keeps one shared value in step with the core. The value sits in the shell's registry and is
 * read from the core's setting; the chooser widget listens to it and shows it as a framed picture
 * and a checked radio. A press runs choose, which awaits the setter: it stores the type in the
 * core, reads it back into the shared value and reports success only if the two agree.
 */
#include "app/frame/kb_layout_type_chooser.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QRadioButton>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include "app/shell/common.h"
#include "app/shell/shell_context.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/dialog_button.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/native/corvexa_impl.h"

namespace tarnwick::app {

namespace {

constexpr const char* kTag = "kb_layout_type";

// The picture of one layout, framed when it is the current choice.
class KBImage final : public QFrame {
 public:
  KBImage(const QString& path, std::function<void()> onPress, QWidget* parent) : QFrame(parent), onPress_(std::move(onPress)) {
    renderer_.load(path);
    // Leaves 150 by 100 for the picture inside the 4-pixel margin that paintEvent keeps free for
    // the frame.
    setFixedSize(158, 108);
    setCursor(Qt::PointingHandCursor);
  }
  void setChosen(bool chosen) {
    chosen_ = chosen;
    setProperty("chosen", chosen);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (renderer_.isValid()) renderer_.render(&p, QRectF(4, 4, width() - 8, height() - 8));
    // The 2-pixel pen is centred on a rectangle inset by 1, so the stroke fills pixels 0 to 2 and
    // is not cut at the widget's edge.
    p.setPen(QPen(chosen_ ? QColor(0x0071FF) : QColor(Qt::transparent), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(1, 1, width() - 2, height() - 2), 6, 6);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && onPress_) onPress_();
  }

 private:
  QSvgRenderer renderer_;
  std::function<void()> onPress_;
  bool chosen_ = false;
};

// Any type other than "ISO" gets the second picture.
std::string assetOf(const std::string& type) { return type == kKbLayoutIso ? "kb_layout_iso" : "kb_layout_not_iso"; }

}  // namespace

std::string getLocalPlatformForKBLayoutType(const std::string& peerPlatform) {
  return peerPlatform == "Mac OS" ? "Windows" : "";
}

// The first call makes the value, empty until a refresh; later calls find the same object, so
// listeners and writers share it.
std::shared_ptr<Reactive<std::string>> KBLayoutType(ShellContext& ctx) {
  if (auto found = ctx.registry.find<Reactive<std::string>>(kTag)) return found;
  auto made = std::make_shared<Reactive<std::string>>(std::string());
  ctx.registry.put(kTag, made, /*permanent=*/true);
  return made;
}

void refreshKBLayoutType(ShellContext& ctx, CorvexaImpl* core) {
  if (!core) return;
  // A setting the core does not have becomes "", which counts as no choice made. Without a core
  // the value keeps what it last held.
  KBLayoutType(ctx)->set(core->getLocalKbLayoutType().value_or(""));
}

void showKBLayoutTypeChooserIfNeeded(ShellContext& ctx, CorvexaImpl* core, const std::string& peerPlatform,
                                     OverlayDialogManager& dialogManager) {
  const std::string local = getLocalPlatformForKBLayoutType(peerPlatform);
  if (local.empty()) return;
  // The refresh must come before the check, or a type stored earlier would be missed and asked for
  // again.
  refreshKBLayoutType(ctx, core);
  const std::string stored = KBLayoutType(ctx)->get();
  // Only the two exact strings count as an answer; an empty or unknown value opens the dialog.
  if (stored == kKbLayoutIso || stored == kKbLayoutNotIso) return;
  auto shown = showKBLayoutTypeChooser(ctx, core, local, dialogManager);
  (void)shown;
}

Future<bool> showKBLayoutTypeChooser(ShellContext& ctx, CorvexaImpl* core, const std::string& localPlatform,
                                     OverlayDialogManager& dialogManager) {
  auto current = KBLayoutType(ctx);
  // The core goes with the window, and the dialog with it.
  KBLayoutTypeChooser::Setter setter = [&ctx, core](std::string type) -> QCoro::Task<bool> {
    if (!core) co_return false;
    auto stored = co_await core->setLocalKbLayoutType(type);
    // A failed store leaves the shared value as it was, since the refresh is skipped.
    if (!stored) co_return false;
    refreshKBLayoutType(ctx, core);
    // Success means the core reports the type back: if "ISO" was sent and the core then reports
    // nothing, the answer is false.
    co_return KBLayoutType(ctx)->get() == type;
  };
  const std::string title = translate(ctx, "Select local keyboard type") + " (" + localPlatform + ")";
  return dialogManager.show<bool>(
      [&ctx, current, setter, title](OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close, QWidget*) -> QWidget* {
        auto* heading = new QLabel(QString::fromStdString(title));
        heading->setProperty("role", "title");
        // The button, submit and cancel share this, so the result true says that the dialog
        // closed, not that a type was chosen.
        auto closeDialog = [close] { close(true); };
        CustomAlertDialogParams params;
        params.title = heading;
        params.content = new KBLayoutTypeChooser(ctx, current, setter);
        params.actions = {dialogButton(ctx, "Close", closeDialog)};
        params.onSubmit = closeDialog;
        params.onCancel = closeDialog;
        return new CustomAlertDialog(ctx, std::move(params));
      },
      false, true, std::string("kb-layout-type-chooser"));
}

KBLayoutTypeChooser::KBLayoutTypeChooser(ShellContext& ctx, std::shared_ptr<Reactive<std::string>> current, Setter setter,
                                         QWidget* parent)
    : QWidget(parent), current_(std::move(current)), setter_(std::move(setter)) {
  setObjectName("kb-layout-type-chooser");
  setFixedSize(360, 200);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  bool first = true;
  for (const char* type : {kKbLayoutIso, kKbLayoutNotIso}) {
    if (!first) {
      auto* divider = new QFrame(this);
      divider->setFrameShape(QFrame::VLine);
      divider->setFrameShadow(QFrame::Plain);
      row->addWidget(divider);
    }
    first = false;
    const std::string chosen = type;
    // The task is dropped on purpose: a QCoro task starts at once and runs on without its handle.
    // The type is captured as a string of its own for later presses.
    auto press = [this, chosen] {
      auto running = choose(chosen);
      (void)running;
    };
    auto* column = new QVBoxLayout;
    column->setAlignment(Qt::AlignCenter);
    auto* image = new KBImage(QString::fromStdString(ctx.assetsRoot + "/assets/" + assetOf(chosen) + ".svg"), press, this);
    // follow finds the picture and the radio by these names, so the prefixes here and there must
    // match.
    image->setObjectName(QString::fromStdString("image:" + chosen));
    column->addWidget(image, 0, Qt::AlignHCenter);
    auto* radio = new QRadioButton(QString::fromStdString(translate(ctx, chosen)), this);
    radio->setObjectName(QString::fromStdString("radio:" + chosen));
    // Radios under one parent would otherwise exclude each other, and Qt would refuse to uncheck
    // the checked one; follow must be able to clear both.
    radio->setAutoExclusive(false);
    // The radio shows the current value only; a press asks to choose.
    QObject::connect(radio, &QRadioButton::clicked, this, [this, press] {
      // Qt has already toggled the radio when this signal comes; it is put back to the stored
      // value until the choice succeeds.
      follow(current_->get());
      press();
    });
    column->addWidget(radio, 0, Qt::AlignHCenter);
    row->addLayout(column, 1);
  }
  listener_ = current_->listen([this](const std::string& value) { follow(value); });
  follow(current_->get());
}

KBLayoutTypeChooser::~KBLayoutTypeChooser() {
  lifetime_.expire();
  // The shared value can outlive this widget, so a listener left behind would call into a
  // destroyed object.
  current_->unlisten(listener_);
}

// A value that is neither type, such as the initial "", clears both choices.
void KBLayoutTypeChooser::follow(const std::string& value) {
  for (const char* type : {kKbLayoutIso, kKbLayoutNotIso}) {
    const bool on = value == type;
    if (auto* image = findChild<KBImage*>(QString("image:") + type)) image->setChosen(on);
    if (auto* radio = findChild<QRadioButton*>(QString("radio:") + type)) radio->setChecked(on);
  }
}

QCoro::Task<void> KBLayoutTypeChooser::choose(std::string type) {
  // The widget may be destroyed while the setter is awaited, so what is needed afterwards is
  // copied into the coroutine first. The setter's copy also keeps its captures alive: a coroutine
  // lambda reads them from the function object, not from its own frame.
  LifetimeToken alive = lifetime_.token();
  auto current = current_;
  auto setter = setter_;
  const bool stored = co_await setter(type);
  if (stored) current->set(type);
  // Runs after a failure too, so the view returns to the value that still holds. Members may be
  // touched only while the token is alive.
  if (!alive.expired()) follow(current->get());
}

}  // namespace tarnwick::app
