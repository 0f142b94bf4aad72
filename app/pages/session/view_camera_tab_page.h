#pragma once
// The camera-view window: a tab per peer, each a camera page; the calls other windows make
// to it, its tab menu, the tab's connection badge with the fingerprint, tabs handed to another
// window, and the closing rules (the last tab's removal closes the window, tried at most 20
// times).
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QCoro/QCoroTask>

#include "app/pages/session/session_tab_window.h"
#include "base/json/strict_json.h"
#include "engine/encodable_value.h"

class QMenu;
class QWidget;

namespace tarnwick::app {

class WindowContext;
class ViewCameraPage;

class ViewCameraTabPageState : public SessionTabWindow {
 public:
  ViewCameraTabPageState(WindowContext& window, const base::Json& params, QWidget* root);
  ~ViewCameraTabPageState() override;

  ViewCameraPage* page(const std::string& peerId) const;
  // A call of another window; the answer as the window gives it (none: no value).
  QCoro::Task<std::optional<engine::EncodableValue>> handleCall(std::string method, std::string argument);
  QMenu* tabMenuBuilder(const std::string& key, QWidget* parent) override;

 protected:
  std::shared_ptr<models::FFI> sessionOf(const std::string& key) const override;
  std::string sessionIdOf(const std::string& key) const override;
  std::map<std::string, bool>& keptSessions(ShellContext& shell) override;
  QCoro::Task<Answer> answerCall(std::string method, std::string argument) override;

 private:
  // False when the session id is not a UUID (no tab is made).
  bool addTab(const base::Json& params);
};


}  // namespace tarnwick::app
