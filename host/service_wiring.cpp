/*
 * Assembles the dependencies of the shipped service on top of the default ones. Besides filling in
 * the callbacks, it installs the process-wide update and phone pairing objects, which share the
 * clock and HTTP client of the returned set.
 */
#include "host/service_wiring.h"

#include "host/agent_constants.h"
#include "host/control_pipe.h"
#include "host/ddns.h"
#include "host/enrollment.h"
#include "host/host_update.h"
#include "host/phone_setup.h"
#include "host/presence_client.h"

namespace tarnwick::host {

ServiceDeps productionServiceDeps() {
  ServiceDeps deps = defaultServiceDeps();
  HostUpdateOptions updates;
  updates.clock = deps.clock;
  updates.client = deps.client;
  setHostUpdates(std::make_unique<hostUpdate>(std::move(updates)));
  PhoneSetupDeps pairing;
  pairing.clock = deps.clock;
  pairing.client = deps.client;
  setPhonePairing(std::make_unique<phoneSetupManager>(std::move(pairing)));
  deps.makePresence = [clock = deps.clock](const HttpClient& client) { return std::make_unique<hostPresence>(client, *clock, systemWakeNet()); };
  deps.recoverEnrollment = [](std::stop_token stop) -> Result<> {
    // The configuration is read on each call, so recovery works from what is stored then, not at
    // wiring time.
    auto current = readConfig();
    if (!current) return std::unexpected(current.error());
    return recoverEnrollment(std::move(stop), *current);
  };
  deps.runDdns = [clock = deps.clock](std::stop_token stop) { runDdns(std::move(stop), *clock); };
  // The captured shared pointer keeps this state alive for the pipe; replacing the state member
  // later would not reach this callback.
  deps.servePipe = [state = deps.state](std::stop_token stop) { return serveUpdateApprovalsAt(std::move(stop), kControlPipeName, *state); };
  return deps;
}

}  // namespace tarnwick::host
