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

#include "app/desktop/pages/service_access/tarnwick_api.h"
#include "outside/webservice/fixture.h"
#include "outside/webservice/proof_checker.h"

namespace tarnwick::app::testing {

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

// Tokens and sessions as the service keeps them; routes for sign-in, renewal, /api/me,
// resume and sign-out.
class ScriptedService {
 public:
  ScriptedService();

  TarnwickServiceSettings settings() const;
  webservice::Fixture& fixture() { return fixture_; }
  webservice::ProofChecker& checker() { return checker_; }

  // A nativeSession for `thumbprint`, for a new session or a renewal of `sessionId`.
  base::Json issue(const std::string& thumbprint, std::optional<std::string> sessionId = std::nullopt);
  // Makes `refresh` usable (a session saved by another process, say).
  std::string token(const std::string& prefix);
  // A live access token, presented with a proof of the key its session is bound to.
  bool accessValid(const webservice::RecordedRequest& request);

  std::atomic<int> refreshes{0};
  std::atomic<std::int64_t> accessLifetimeMs{300'000};
  std::atomic<bool> requireCode{false};
  std::atomic<int> refreshDelayMs{0};  // a slow renewal, so that overlapping ones would show

 private:
  void installRoutes();

  webservice::Fixture fixture_;
  webservice::ProofChecker checker_;
  std::mutex mu_;
  std::map<std::string, std::string> refreshToSession_;
  bool boundToProof(const std::string& sessionId, const webservice::RecordedRequest& request);

  std::map<std::string, std::string> accessToSession_;
  std::map<std::string, std::string> sessionThumb_;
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
