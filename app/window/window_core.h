#pragma once
// The core calls that window placement and the window's strip make: the stores of saved
// frames, the switch that turns restoring off, the build's connection direction and
// settings switch, and the core's monitors. The
// window's binding implements it over the core; tests use an in-memory one.
#include <memory>
#include <string>

#include <QCoro/QCoroTask>

namespace tarnwick::app {

class CorvexaImpl;

class WindowCore {
 public:
  virtual ~WindowCore() = default;
  // Empty text for a key never written.
  virtual std::string getLocalUiOption(const std::string& key) = 0;
  virtual QCoro::Task<void> setLocalUiOption(std::string key, std::string value) = 0;
  virtual std::string peerUiOption(const std::string& peer, const std::string& key) = 0;
  virtual void setPeerUiOption(const std::string& peer, const std::string& key, const std::string& value) = 0;
  virtual std::string env(const std::string& name) = 0;
  // A peer option and the peer's stored record (JSON text); empty when none.
  virtual std::string peerOption(const std::string& peer, const std::string& key) = 0;
  virtual std::string peerRecord(const std::string& peer) = 0;
  virtual bool isIncomingOnly() = 0;
  virtual bool isOutgoingOnly() = 0;
  // The build offers no settings (the main window hides its settings button).
  virtual bool isDisableSettings() = 0;
  virtual bool currentIsWayland() = 0;
  // The core's monitors as JSON text; empty for none.
  virtual std::string displays() = 0;
};

std::unique_ptr<WindowCore> makeCorvexaWindowCore(CorvexaImpl& impl);

}  // namespace tarnwick::app
