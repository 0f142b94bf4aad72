/*
 * Holds off the desktop's screen saver through D-Bus calls. setAwake records what the caller wants
 * and sends Inhibit or UnInhibit; the handler set up in inhibit() later compares that wish with
 * the answer and keeps the cookie or gives it back. Both work on a shared State that the handler
 * holds weakly, so an answer may arrive after the object is gone. The answer comes as a Qt signal,
 * so an event loop must run before a cookie is stored.
 */
#include "platform/gui/keep_awake.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <optional>

namespace tarnwick::platform::gui {

namespace {

constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kPath = "/org/freedesktop/ScreenSaver";
constexpr const char* kInterface = "org.freedesktop.ScreenSaver";

// Inhibit answers a cookie that UnInhibit gives back. The calls are asynchronous so that a
// slow desktop never holds the window's loop; a release asked for before the cookie came is
// carried out when it comes.
class DesktopKeepAwake final : public KeepAwake {
 public:
  DesktopKeepAwake(QDBusConnection bus, std::string application, std::string reason)
      : bus_(std::move(bus)), application_(std::move(application)), reason_(std::move(reason)),
        state_(std::make_shared<State>()) {}
  // A held cookie is released here. If the answer is still out, the handler finds the State gone
  // and returns the cookie itself.
  ~DesktopKeepAwake() override { setAwake(false); }

  void setAwake(bool awake) override {
    if (awake == state_->wanted) return;
    state_->wanted = awake;
    if (!bus_.isConnected()) return;
    if (awake) {
      // With a call under way no second Inhibit goes out: on, off, on before the answer sends one
      // call, and its cookie is kept because `wanted` is true again when it arrives.
      if (state_->cookie || state_->pending) return;
      inhibit();
    } else if (state_->cookie) {
      release(bus_, *state_->cookie);
      state_->cookie.reset();
    }
  }

 private:
  // `pending` and `cookie` are not set together: a call starts without a cookie, and `pending` is
  // cleared before the cookie is stored.
  struct State {
    bool wanted = false;
    bool pending = false;
    std::optional<uint32_t> cookie;
  };

  static void release(QDBusConnection& bus, uint32_t cookie) {
    auto message = QDBusMessage::createMethodCall(kService, kPath, kInterface, "UnInhibit");
    message << cookie;
    bus.asyncCall(message);
  }

  void inhibit() {
    auto message = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Inhibit");
    message << QString::fromStdString(application_) << QString::fromStdString(reason_);
    state_->pending = true;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message));
    // The weak pointer and the copied connection let the handler send UnInhibit without touching
    // `this`, which may be destroyed by then.
    std::weak_ptr<State> weak = state_;
    QDBusConnection bus = bus_;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [weak, bus](QDBusPendingCallWatcher* call) mutable {
                       // The watcher is still emitting its signal here, so it is deleted later
                       // from the event loop.
                       call->deleteLater();
                       QDBusPendingReply<uint32_t> reply = *call;
                       auto state = weak.lock();
                       if (reply.isError()) {
                         if (state) state->pending = false;
                         return;
                       }
                       const uint32_t cookie = reply.value();
                       // The hold was let go (or its owner went) while the answer was on its way.
                       if (!state || !state->wanted) {
                         release(bus, cookie);
                         if (state) state->pending = false;
                         return;
                       }
                       state->pending = false;
                       state->cookie = cookie;
                     });
  }

  QDBusConnection bus_;
  std::string application_;
  std::string reason_;
  std::shared_ptr<State> state_;
};

}  // namespace

std::unique_ptr<KeepAwake> makeDesktopKeepAwake(std::string application, std::string reason) {
  return makeDesktopKeepAwake(QDBusConnection::sessionBus(), std::move(application), std::move(reason));
}

std::unique_ptr<KeepAwake> makeDesktopKeepAwake(const QDBusConnection& bus, std::string application,
                                                std::string reason) {
  return std::make_unique<DesktopKeepAwake>(bus, std::move(application), std::move(reason));
}

}  // namespace tarnwick::platform::gui
