#pragma once
// The demo service's Host management answers: wake options and attempts that helper
// Hosts and a site router work through poll by poll, the WAN address, the dynamic-DNS
// module with its sign-in loop, a Host's update view with its approval, and the fleet's
// update rollouts, one Host at a time.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "outside/webservice/fixture.h"

namespace tarnwick::webservice {

// What these answers need to know of a seeded computer.
struct ManagedComputer {
  std::string id, siteName, pcName, groupId, groupName, platform, state;  // state: online offline paused updating
  int index = 0;
};

class DemoHostManagement {
 public:
  using Json = nlohmann::ordered_json;

  // A call under /api/devices/<id>/ for wake, wan-ip, modules/ddns and update; nothing
  // for any other path. `fleet` is every seeded computer, `now` the service clock.
  std::optional<Reply> deviceCall(const std::string& method, const ManagedComputer& computer, const std::string& rest,
                                  const Json& body, const std::vector<ManagedComputer>& fleet, std::int64_t now);
  // Puts the dynamic-DNS module's current record into a module list.
  void patchModuleList(const ManagedComputer& computer, Json& list) const;
  // GET and POST /api/admin/host-updates and POST .../<id>/stop; nothing for other paths.
  std::optional<Reply> rolloutCall(const std::string& method, const std::string& path, const Json& body,
                                   const std::vector<ManagedComputer>& fleet);
  // The Host version a computer runs now.
  std::string installedVersion(const ManagedComputer& computer) const;
  // The phase of an approved update that has not finished yet, for the device list.
  std::optional<std::string> updatePhase(const ManagedComputer& computer) const;

  static constexpr const char* kDdnsDomain = "ddns.tarnwick.example";
  static constexpr const char* kDdnsDashboard = "dashboard.ddns.tarnwick.example";

 private:
  struct WakeRequest {
    std::string method, status;
    int polls = 0;
    std::int64_t at = 0;
    std::vector<std::string> helperIds;
    int port = 9;
  };
  struct Ddns {
    bool enabled = false, signedIn = false, authorizePending = false;
    int revision = 1;
    std::string hostname, confirmationId, checkedName;
  };
  struct Update {
    int stage = -1;  // -1 none; 0 queued 1 downloading 2 ready 3 installing 4 verifying; 5 done
    bool updated = false;
  };
  struct Rollout {
    std::string id, status;
    std::vector<std::string> deviceIds;
    std::vector<std::string> itemStatus;
  };

  Json wakeOptions(const ManagedComputer& c, const std::vector<ManagedComputer>& fleet, std::int64_t now, bool advance);
  Json helperRow(const ManagedComputer& helper, bool previousWan) const;
  Json requestRecord(const WakeRequest& r, const ManagedComputer& target, const std::vector<ManagedComputer>& fleet) const;
  Reply ddnsCall(const ManagedComputer& c, const std::string& op, const Json& body);
  Json updateView(const ManagedComputer& c, std::int64_t now, bool advance);
  Json rolloutView(const std::vector<ManagedComputer>& fleet) const;
  Json rolloutRecord(const std::vector<ManagedComputer>& fleet) const;
  void advanceRollout();
  static bool helperCapable(const ManagedComputer& c);
  bool eligible(const ManagedComputer& c) const;

  std::map<std::string, std::map<std::string, WakeRequest>> wake_;  // device -> method -> latest
  std::map<std::string, Ddns> ddns_;
  std::map<std::string, Update> updates_;
  std::optional<Rollout> rollout_;
};

}  // namespace tarnwick::webservice
