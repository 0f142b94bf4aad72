/*
 * Holds the process-wide backup module, update and phone pairing objects, each starting as a
 * default that does nothing or refuses, until a setter replaces it. Callers reach them through the
 * getters, which dereference unchecked, so a setter must not be given null. Only the backup
 * module's slot has a lock and shared ownership.
 */
#include "host/module_seams.h"

#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/files/atomic_file.h"
#include "host/data_dir.h"

namespace tarnwick::host {
namespace {

// Shared, so a task that outlives the service's stop keeps the module it runs alive.
std::shared_ptr<DunmereModule>& dunmereSlot() {
  static std::shared_ptr<DunmereModule> module = std::make_shared<DunmereModule>();
  return module;
}

std::mutex& dunmereSlotMu() {
  static std::mutex mu;
  return mu;
}

std::unique_ptr<HostUpdates>& updatesSlot() {
  static std::unique_ptr<HostUpdates> updates = std::make_unique<HostUpdates>();
  return updates;
}

std::unique_ptr<PhonePairing>& pairingSlot() {
  static std::unique_ptr<PhonePairing> pairing = std::make_unique<PhonePairing>();
  return pairing;
}

// Built anew on each call, so a caller may change its copy.
base::Json defaultModules() {
  base::Json module = base::Json::object();
  module["id"] = "dunmere";
  module["name"] = "Dunmere";
  module["supported"] = true;
  base::Json out = base::Json::object();
  out["modules"] = base::Json::array({module});
  return out;
}

}  // namespace

void DunmereModule::runDunmere(std::stop_token) {}
void DunmereModule::processDunmereFolders(std::stop_token, const std::optional<base::Json>&, const config&) {}

base::Json DunmereModule::publicDunmere() { return readModulesPublic(); }

// The size limit applies to both the read and the parse. A file that is too large, malformed or
// not a JSON object gives the default, so callers get an object in every case.
base::Json readModulesPublic() {
  auto path = hostPath(dataFile("modules-public.json"));
  if (!path) return defaultModules();
  auto text = base::readFileLimited(*path, 8192);
  if (!text) return defaultModules();
  base::StrictJsonOptions options;
  options.maxBytes = 8192;
  auto j = base::parseStrict(*text, options);
  if (!j || !j->is_object()) return defaultModules();
  return *j;
}

bool DunmereModule::platformDunmerePresence() { return false; }
std::vector<std::string> DunmereModule::platformDunmereSerialNumbers() { return {}; }
Result<> DunmereModule::hydrateSet(const std::string&) { return fail("backup sets cannot be made local here"); }

void HostUpdates::recoverUpdate(const config&) {}
void HostUpdates::reportRecoveredUpdate(const config&) {}
Result<> HostUpdates::beginUpdate(const std::string&, std::int64_t, const std::string&) { return fail("Host updates are not available"); }

base::Json HostUpdates::updateSnapshot() { return base::Json{{"phase", "current"}, {"version", ""}, {"build", 0}}; }

Result<base::Json> PhonePairing::handle(const std::string&, const std::string&, const std::string&, bool, const std::string&) {
  return fail("phone setup is not available on this platform");
}

PhonePairing& phonePairing() { return *pairingSlot(); }
void setPhonePairing(std::unique_ptr<PhonePairing> pairing) { pairingSlot() = std::move(pairing); }

// The reference does not keep the module alive; it is valid while the slot or another owner holds
// the module.
DunmereModule& dunmereModule() { return *sharedDunmereModule(); }
std::shared_ptr<DunmereModule> sharedDunmereModule() {
  std::lock_guard lock(dunmereSlotMu());
  return dunmereSlot();
}
void setDunmereModule(std::unique_ptr<DunmereModule> module) {
  // Declared before the lock, so it is destroyed after the lock is released. The old module's
  // destructor thus runs outside the mutex and may itself call sharedDunmereModule without
  // deadlock.
  std::shared_ptr<DunmereModule> replaced;
  std::lock_guard lock(dunmereSlotMu());
  replaced = std::exchange(dunmereSlot(), std::move(module));
}
HostUpdates& hostUpdates() { return *updatesSlot(); }
// Destroys the previous object at once, so references from hostUpdates must not be used
// afterwards.
void setHostUpdates(std::unique_ptr<HostUpdates> updates) { updatesSlot() = std::move(updates); }

}  // namespace tarnwick::host
