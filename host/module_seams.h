#pragma once
// What the service loop needs of the backup orchestration and of Host self-update. Their
// own components install the working implementations; until then the defaults below
// keep the agent whole: nothing runs and the public module status is read from disk.
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/json/strict_json.h"
#include "host/agent_error.h"
#include "host/host_config.h"

namespace tarnwick::host {

// Reads the module's public status file modules-public.json (at most 8 KiB of JSON);
// when it is missing or unreadable, the default that lists the Dunmere module as supported.
base::Json readModulesPublic();

class DunmereModule {
 public:
  virtual ~DunmereModule() = default;
  // Runs until `stop` fires; handles its own failures.
  virtual void runDunmere(std::stop_token stop);
  // Takes a heartbeat reply's folderCommand (maybe absent); returns at once.
  virtual void processDunmereFolders(std::stop_token stop, const std::optional<base::Json>& folderCommand, const config& c);
  // The public module status for host-status; never fails.
  virtual base::Json publicDunmere();
  virtual bool platformDunmerePresence();
  virtual std::vector<std::string> platformDunmereSerialNumbers();
  // Makes a backup set held as cloud placeholders local, as the console user.
  virtual Result<> hydrateSet(const std::string& setPath);
};

class HostUpdates {
 public:
  virtual ~HostUpdates() = default;
  // Resumes an update left pending by an earlier run.
  virtual void recoverUpdate(const config& c);
  // Reports an update that finished in an earlier run.
  virtual void reportRecoveredUpdate(const config& c);
  // Starts a service-ordered update in a task of its own.
  virtual Result<> beginUpdate(const std::string& action, std::int64_t build, const std::string& id);
  // The updateState snapshot the control pipe answers with.
  virtual base::Json updateSnapshot();
};

// Phone pairing as the control pipe hands it on; `owner` names the local account that
// asked, from the pipe's peer credentials.
class PhonePairing {
 public:
  virtual ~PhonePairing() = default;
  virtual Result<base::Json> handle(const std::string& action, const std::string& name, const std::string& invitation, bool approve,
                                    const std::string& owner);
};
PhonePairing& phonePairing();
void setPhonePairing(std::unique_ptr<PhonePairing> pairing);

DunmereModule& dunmereModule();
// The module itself, for a task that may outlive the next setDunmereModule.
std::shared_ptr<DunmereModule> sharedDunmereModule();
void setDunmereModule(std::unique_ptr<DunmereModule> module);
HostUpdates& hostUpdates();
void setHostUpdates(std::unique_ptr<HostUpdates> updates);

}  // namespace tarnwick::host
