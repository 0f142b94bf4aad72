#pragma once
// The main window's first tab: the technician console, the Host page or the classic home page
// by the app name, and the state that every variant shares (the one-second refresh of this
// computer's ID, the core's start-up error and the stopped service, and the input block).
#include <QWidget>
#include <memory>
#include <string>

#include "app/shell/reactive.h"
#include "app/native/lifetime.h"

namespace tarnwick::app {

class WindowContext;
class UiTimer;
struct ServiceStoppedFlag;

// What the home tab keeps while other tabs of the main window are shown.
struct HomeState {
  // The core's start-up error; empty while there is none.
  Reactive<std::string> systemError{std::string()};
  // Whether the local service is stopped; also in the window's registry under "stop-service".
  std::shared_ptr<ServiceStoppedFlag> stopService;
  // While set, the classic page takes no input (a remote user moves this computer's mouse).
  std::shared_ptr<Reactive<bool>> block = std::make_shared<Reactive<bool>>(false);
};

// The page the home tab shows for an app name.
enum class HomeVariant { host, technician, classic };
HomeVariant homeVariantFor(const std::string& appName);

class DesktopHomePage final : public QWidget {
 public:
  explicit DesktopHomePage(WindowContext& instance, QWidget* parent = nullptr);
  ~DesktopHomePage() override;

  HomeVariant variant() const { return variant_; }
  HomeState& state() { return *state_; }
  // One run of the refresh (the timer runs it at once and then every second).
  void refreshForTesting();

 private:
  void refresh();

  WindowContext& instance_;
  HomeVariant variant_;
  std::shared_ptr<HomeState> state_ = std::make_shared<HomeState>();
  std::unique_ptr<UiTimer> firstRun_, poll_;
  Lifetime lifetime_;
};

}  // namespace tarnwick::app
