#pragma once
// Test support: a scripted web service over real TLS on loopback whose every request
// is proof-checked, and a temporary per-user folder for keys, credentials and the lock.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <QCoroTask>

#include "app/service/tarnwick_api.h"
#include "outside/webservice/fixture.h"
#include "outside/webservice/proof_checker.h"
#include "outside/webservice/scripted_service.h"

namespace tarnwick::app::testing {

// The settings of a service at a made-up origin, for tests that never reach it.
const TarnwickServiceSettings& exampleServiceSettings();

// A QCoreApplication for the test process (made once).
void ensureApplication();

template <class T>
T run(QCoro::Task<T>&& task) {
  ensureApplication();
  return QCoro::waitFor(std::move(task));
}

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The shared scripted service, with the viewer's settings for it.
class ScriptedService : public webservice::ScriptedService {
 public:
  TarnwickServiceSettings settings() const;
};

// Everything a client of one "viewer process" needs, under one temporary folder.
struct ClientEnvironment {
  explicit ClientEnvironment(const std::filesystem::path& root, TarnwickServiceSettings settings,
                             base::Clock* lockClock = &base::systemClock());
  std::shared_ptr<TarnwickApi> makeApi(const base::Clock* clock = &base::systemClock()) const;

  std::filesystem::path root;
  TarnwickServiceSettings settings;
  std::shared_ptr<TarnwickSystemCredentials> credentials;
  std::shared_ptr<TarnwickSystemDeviceKey> key;
};

}  // namespace tarnwick::app::testing
