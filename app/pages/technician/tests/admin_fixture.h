#pragma once
// A signed-in client of the demo service and a window to show the administration pages in.
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QEvent>

#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/pages/technician/tests/console_fixture.h"

namespace tarnwick::app::testing {

struct AdminFixture {
  explicit AdminFixture(const std::string& email = "admin@demo.test", const std::string& password = "right-password") {
    f.window.instance->shell()->setNavigatorRoot(root());
    root()->resize(1100, 760);
    root()->show();
    base::Json body{{"email", email}, {"password", password}, {"remembered", false}};
    signedIn = QCoro::waitFor(api->request("/api/login", body)).has_value();
  }
  QWidget* root() { return f.window.host.rootWidget(); }
  ShellContext& shell() { return *f.window.instance->shell(); }
  // Widgets let go of by a rebuild are gone before a test looks again.
  static void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  QWidget* key(const char* name) {
    settle();
    return engine::testing::findByKey(root(), name);
  }
  // The first widget of class T below the root (the pages have no meta-object of their own).
  template <class T>
  T* page() {
    for (auto* w : root()->findChildren<QWidget*>())
      if (auto* p = dynamic_cast<T*>(w)) return p;
    return nullptr;
  }
  std::vector<webservice::RecordedRequest> posts(const std::string& prefix) {
    std::vector<webservice::RecordedRequest> out;
    for (const auto& r : f.service.fixture().requests())
      if (r.method == "POST" && r.path.starts_with(prefix)) out.push_back(r);
    return out;
  }
  // The open dialog overlay on top, or null.
  DialogOverlay* topDialog() {
    settle();
    DialogOverlay* top = nullptr;
    for (auto* w : root()->findChildren<QWidget*>())
      if (auto* o = dynamic_cast<DialogOverlay*>(w); o && o->objectName().startsWith("dialog-") && o->isVisible()) top = o;
    return top;
  }

  ConsoleFixture f;
  std::shared_ptr<TarnwickApi> api = f.makeApi();
  bool signedIn = false;
};

}  // namespace tarnwick::app::testing

namespace tarnwick::app::testing {

// A client whose requests wait until the test answers them, in any order.
class HeldApi final : public TarnwickApi {
 public:
  struct Call {
    std::string path;
    std::optional<base::Json> body;
    Completer<base::Json> answer;
    std::optional<std::string> refusal;
  };
  HeldApi() : TarnwickApi(TarnwickApiOptions{*TarnwickServiceSettings::forOrigin("https://127.0.0.1:9"), nullptr, nullptr, &base::systemClock()}) {}
  QCoro::Task<TarnwickResult<base::Json>> request(std::string path, std::optional<base::Json> body = std::nullopt) override {
    auto call = std::make_shared<Call>(Call{std::move(path), std::move(body), {}, std::nullopt});
    calls.push_back(call);
    Future<base::Json> reply = call->answer.future();
    co_await reply;
    if (call->refusal || !reply.value()) co_return std::unexpected(TarnwickError::plain(call->refusal.value_or("no answer")));
    base::Json value = *reply.value();
    co_return value;
  }
  void answer(std::size_t i, base::Json reply) { calls.at(i)->answer.complete(std::move(reply)); }
  void refuse(std::size_t i, std::string message) {
    calls.at(i)->refusal = std::move(message);
    calls.at(i)->answer.complete(base::Json());
  }
  std::vector<std::shared_ptr<Call>> calls;
};

}  // namespace tarnwick::app::testing
