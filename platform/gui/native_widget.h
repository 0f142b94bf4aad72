#pragma once
// The Qt widget behind one native window; internal to this layer.
#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>
#include <string>

#include "platform/gui/message.h"
#include "platform/gui/timer_clock.h"

namespace tarnwick::platform::gui {

class InstanceEndpoint;

class NativeWidget final : public QWidget {
 public:
  NativeWidget(WindowHandle handle, std::string className, WindowProcedure procedure);
  ~NativeWidget() override;

  WindowHandle handle() const { return handle_; }
  const std::string& className() const { return className_; }
  WindowProcedure procedure() const { return procedure_; }
  void* userData = nullptr;
  bool destroying = false;
  bool taskbarButton = true;
  std::map<uint64_t, TimerId> timers;
  std::unique_ptr<InstanceEndpoint> endpoint;

 protected:
  bool event(QEvent* event) override;

 private:
  // Reports a move to a monitor of another DPI as DpiChanged.
  void watchScreen();
  bool watchingScreen_ = false;
  uint32_t dpi_ = 0;

  WindowHandle handle_;
  std::string className_;
  WindowProcedure procedure_;
};

// Every live window by handle value.
std::map<uint64_t, QPointer<NativeWidget>>& windowRegistry();
// The widget of a live window; null for invalid handles.
NativeWidget* nativeWidget(WindowHandle window);

}  // namespace tarnwick::platform::gui
