#pragma once
// The demo service's per-computer modules, answering as the service and the Host's agent
// would: the module list with the Dunmere site, settings, the Host's last status and the
// verified backups; settings saves; sync and folder-search actions that a simulated Host
// works through poll by poll; folder listings of a small drive tree; the backups a
// download may ask for. The Host of this computer, enrolled by its real agent, is not
// simulated: its actions and listings become commands its agent takes, and what the
// console reads of them is what that agent reported.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "outside/webservice/fixture.h"

namespace tarnwick::webservice {

class DemoDeviceModules {
 public:
  // A computer the modules belong to: its index in the seed decides its backups' story.
  void seed(const std::string& deviceId, int index, bool dunmereOn, bool windows, std::int64_t now);

  // A call under /api/devices/<id>/ whose rest is "modules" or begins with "modules/dunmere";
  // none for any other path. `now` is the service clock in milliseconds.
  std::optional<Reply> call(const std::string& method, const std::string& deviceId, const std::string& rest,
                            const nlohmann::ordered_json& body, std::int64_t now);

  // This computer's own Host, enrolled by its agent: its Dunmere site is on with `folder`
  // and the EntraPass automatic start, and its status is what that agent reports.
  void seedHost(const std::string& deviceId, int index, const std::string& folder, std::int64_t now);
  // GET /api/hosts/modules for the Host of `deviceId`.
  // The read tells that the Host has the latest saved settings.
  nlohmann::ordered_json hostModules(const std::string& deviceId, std::int64_t now);
  // The wake a heartbeat of the Host of `deviceId` carries while its site is on: its
  // configuration is to be read again (the Host acts on each revision once), so a Host
  // whose first check came before it was enrolled does not wait for its next one.
  nlohmann::ordered_json configurationWake(const std::string& deviceId, std::int64_t now) const;
  // POST /api/hosts/modules/dunmere/upload-selection of the Host of `deviceId`: this
  // computer's backups stay on it, so none of the offered names is taken; null for a
  // request of another site or epoch.
  nlohmann::ordered_json uploadSelection(const std::string& deviceId, const nlohmann::ordered_json& body) const;
  // A report the Host posts to /api/hosts/modules/dunmere/<kind>; "status" and "process"
  // reports of its current site and epoch become its status.
  void hostReport(const std::string& deviceId, const std::string& kind, const nlohmann::ordered_json& body, std::int64_t now);
  // The next command waiting for the Host of `deviceId` (an action or a folder listing the
  // console asked for), handed over once; null when none is waiting. Commands that lapsed
  // before the Host came for them are dropped.
  nlohmann::ordered_json takeHostCommand(const std::string& deviceId, std::int64_t now);
  // POST /api/hosts/modules/dunmere/actions of the Host of `deviceId`: the progress of one
  // of its requests, which the console's poll then reads.
  void actionReport(const std::string& deviceId, const nlohmann::ordered_json& body, std::int64_t now);
  // POST /api/hosts/modules/dunmere/folders of the Host of `deviceId`: one listing.
  void folderReport(const std::string& deviceId, const nlohmann::ordered_json& body);

  bool enabled(const std::string& deviceId) const;
  // Whether a verified backup `backupId` of site `siteId` exists.
  bool knowsBackup(const std::string& siteId, const std::string& backupId) const;

 private:
  struct Action {
    std::string kind, path;
    int polls = 0;
    // A request relayed to a real Host: its last report (null until the first), and when
    // the command lapses if the Host never takes it.
    bool relayed = false;
    bool delivered = false;
    std::int64_t expires = 0;
    nlohmann::ordered_json report;
  };
  struct FolderRequest {
    bool delivered = false;
    std::int64_t expires = 0;
    nlohmann::ordered_json listing;  // null until the Host answers
  };
  struct Device {
    int index = 0;
    bool windows = true;
    std::string siteId;
    bool site = false;  // bound to a site at the service
    bool real = false;  // enrolled by a real agent, which answers for itself
    std::vector<nlohmann::ordered_json> commands;  // waiting for that agent, oldest first
    std::map<std::string, FolderRequest> relayedFolders;
    nlohmann::ordered_json siteRecord, settings, status;
    std::vector<nlohmann::ordered_json> sets;
    std::map<std::string, Action> actions;
    std::map<std::string, int> folderPolls;
    std::map<std::string, std::string> folderPaths;
  };

  nlohmann::ordered_json moduleList(const Device& d, std::int64_t now) const;
  Reply save(Device& d, const nlohmann::ordered_json& body, std::int64_t now);
  Reply actionState(Device& d, Action& a, std::int64_t now);
  nlohmann::ordered_json listing(const std::string& path) const;
  void finishSync(Device& d, std::int64_t now);
  std::optional<Reply> relayedCall(Device& d, const std::string& method, const std::string& rest, const nlohmann::ordered_json& body,
                                   std::int64_t now);

  std::map<std::string, Device> devices_;
};

}  // namespace tarnwick::webservice
