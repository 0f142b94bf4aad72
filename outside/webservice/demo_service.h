#pragma once
// A coherent stand-in of the Tarnwick web service for the demo and end-to-end tests:
// seeded users, groups and computers, with sign-in, the user's record, the inventory
// and launch links, every request of a session proved by its device key.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "outside/webservice/demo_device_modules.h"
#include "outside/webservice/admin_service.h"
#include "outside/webservice/host_management_service.h"
#include "outside/webservice/scripted_service.h"

namespace tarnwick::webservice {

struct DemoUser {
  std::string email;
  std::string name;
  std::string password;
  std::string code;  // six digits when the account asks for the second step, else empty
  std::string role = "admin";
  std::string userLevel = "admin";
};

struct DemoOptions {
  std::vector<DemoUser> users;  // none: one admin and one two-step user with fresh passwords
  int computers = 36;           // spread over four groups
};

class DemoService : public ScriptedService {
 public:
  explicit DemoService(DemoOptions options = {});
  ~DemoService() override;

  const std::vector<DemoUser>& users() const { return users_; }
  // The seeded device records as /api/devices lists them now.
  nlohmann::ordered_json devices() const;
  nlohmann::ordered_json groups() const;
  // The host part of the origin: the rendezvous host of launch links.
  std::string host() const { return "127.0.0.1"; }
  // The administration endpoints and their data.
  AdminService& admin() { return *admin_; }
  // The code that enrolls one new computer of the organisation, as an agent's enrollment
  // request names it with its site; the computer joins the inventory when its agent enrolls
  // and shows online while its heartbeats arrive.
  const std::string& enrollmentCode() const { return enrollmentCode_; }
  const std::string& enrollmentSite() const { return enrollmentSite_; }
  // A console call under /api/devices/<deviceId>/ of a computer's modules, as a signed-in
  // technician's request reaches it (tests, which hold no device-bound sign-in).
  std::optional<Reply> modulesCallForTesting(const std::string& method, const std::string& deviceId, const std::string& rest,
                                             const nlohmann::ordered_json& body);

 private:
  friend class AdminService;
  struct Computer {
    std::string id, corvexaId, siteName, pcName, groupId, platform, windowsVersion, state;  // state: online offline paused updating
    bool dunmere = false, dunmereError = false;
    std::int64_t enrolledAt = 0;
    std::string hostToken;          // an enrolled agent's; empty for the seeded computers
    std::int64_t lastHeartbeat = 0;  // when that agent last reported, 0 before it did
  };
  // A seeded computer keeps its state; an enrolled one is online while its agent reports.
  std::string stateOf(const Computer& c, std::int64_t now) const;
  Reply enrollmentInfo(const RecordedRequest& r);
  Reply enrollHost(const RecordedRequest& r);
  // Phone set-up of a Host: start, poll, finish and cancel under /api/host-pairing/. The
  // stand-in's phone approves a set-up a few seconds after it started; the finish hands
  // out an enrollment code of its own for the name the user gave.
  Reply hostPairing(const RecordedRequest& r, const std::string& step);
  // The agent's heartbeat, or with `offline` its notice that it stops.
  Reply hostPresence(const RecordedRequest& r, bool offline);
  // The enrolled computer whose agent's Host token the request carries (data_ held).
  Computer* hostOf(const RecordedRequest& r);
  void seed(int count);
  void installDemoRoutes();
  Reply login(const RecordedRequest& r);
  Reply connect(const RecordedRequest& r, const std::string& deviceId);
  // Everything under /api/devices/<id>/ but connect: modules, folders, dynamic DNS,
  // WAN address, groups, rename, revoke and the update record.
  Reply deviceCall(const RecordedRequest& r, const std::string& deviceId, const std::string& rest);
  Reply tendlineCall(const RecordedRequest& r, const std::string& rest);
  const DemoUser* userOf(const RecordedRequest& r);
  // The seeded computers as the Host management answers see them (data_ held).
  std::vector<ManagedComputer> managedFleet() const;

  std::vector<DemoUser> users_;
  std::vector<std::pair<std::string, std::string>> groups_;  // id, name
  std::vector<Computer> computers_;
  std::mutex mu_;
  std::map<std::string, std::string> sessionUser_;  // session id -> e-mail
  mutable std::recursive_mutex data_;                // computers_ and the request records below
  DemoDeviceModules modules_;                        // the computers' modules
  DemoHostManagement hostManagement_;                // wake, WAN address, dynamic DNS, Host updates
  std::map<std::string, bool> ddnsAuthorized_;       // device id -> authorize asked
  std::map<std::string, int> tendlinePolls_;         // request id -> polls answered
  std::map<std::string, std::string> tendlineConnections_;  // connection id -> state
  std::unique_ptr<AdminService> admin_;
  std::string enrollmentCode_;
  std::string enrollmentSite_ = "Demo Office";
  bool enrollmentUsed_ = false;
  struct Pairing {
    std::string pcName;
    std::int64_t startedAt = 0, expiresAt = 0;
  };
  std::map<std::string, Pairing> pairings_;         // poll token -> set-up waiting for the phone
  std::map<std::string, std::string> pairingCodes_;  // enrollment code of a finished set-up -> its site
};

}  // namespace tarnwick::webservice
