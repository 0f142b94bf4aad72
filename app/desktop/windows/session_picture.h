#pragma once
// The picture of one peer's session in a session window until the remote page exists: the
// tab's session aggregate, registered under the peer id and started from the window's start
// arguments, and its image drawn to fit the page. The page's end closes the session.
#include <memory>
#include <string>

#include <QWidget>

#include "app/entry_dispatch.h"
#include "base/json/strict_json.h"

namespace tarnwick::app {

class UiInstance;
namespace models {
class FFI;
}

class SessionPicture final : public QWidget {
 public:
  SessionPicture(UiInstance& instance, std::string peer, const base::Json& start, WindowType kind, QWidget* parent = nullptr);
  ~SessionPicture() override;
  const std::shared_ptr<models::FFI>& ffi() const { return ffi_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  UiInstance& instance_;
  const std::string peer_;
  std::shared_ptr<models::FFI> ffi_;
  int windowListener_ = 0;
  std::weak_ptr<bool> windowAlive_;
};

}  // namespace tarnwick::app
