#pragma once
// The core calls of the update flow: the common queries and commands of the downloader
// and the app-wide events that answer them. The window's binding implements them
// (CorvexaUpdateCore); tests use a fake.
#include <functional>
#include <memory>
#include <string>

#include <qcoro/qcorotask.h>

#include "app/shell/shell_core.h"
#include "base/json/strict_json.h"
#include "app/native/lifetime.h"

namespace tarnwick::app {

class PlatformFFI;

class UpdateCore {
 public:
  using EventHandler = std::function<void(const base::Json& event)>;
  virtual ~UpdateCore() = default;
  virtual QCoro::Task<CoreResult<std::string>> mainGetCommon(const std::string& key) = 0;
  virtual CoreResult<std::string> mainGetCommonSync(const std::string& key) = 0;
  virtual QCoro::Task<CoreWritten> mainSetCommon(const std::string& key, const std::string& value) = 0;
  virtual CoreResult<bool> mainIsInstalled() = 0;
  // The handler named `name` of the app-wide event `event`, replacing one of that name.
  virtual void registerEventHandler(const std::string& event, const std::string& name, EventHandler handler) = 0;
  virtual void unregisterEventHandler(const std::string& event, const std::string& name) = 0;

  // Expires with this object: views that outlive their window check it before calling.
  LifetimeToken aliveToken() const { return lifetime_.token(); }

 private:
  Lifetime lifetime_;
};

// Over the window's bound core and its app-wide events; the binding must outlive it.
std::unique_ptr<UpdateCore> makeCorvexaUpdateCore(PlatformFFI& ffi);

}  // namespace tarnwick::app
