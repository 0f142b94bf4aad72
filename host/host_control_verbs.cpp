/*
 * Registers the verbs that control the Host service, run it, and handle phone setup and service
 * updates. The verbs that need the platform share one constant set of hooks, whose errors are
 * passed on and whose JSON replies become the verb's output. The service verb is the exception:
 * after a normal run it ends the process itself and never returns to the verb table.
 */
#include <cstdlib>
#include <iostream>
#include <istream>
#include <memory>
#include <nlohmann/json.hpp>

#include "host/agent_constants.h"
#include "host/agent_state.h"
#include "host/host_control_request.h"
#include "host/module_seams.h"
#include "host/server_clock.h"
#include "host/phone_setup_wizard.h"
#include "host/service_wiring.h"
#include "host/verb_table.h"
#include "platform/services/service_manager.h"

namespace tarnwick::host {
namespace {

constexpr std::size_t kPhoneSetupLimit = 2048;

VerbOutput json(base::Json j) { return VerbOutput{std::move(j), std::nullopt}; }

Result<VerbOutput> hostControl(const PlatformHooks& hooks, const std::string& action) {
  auto reply = hooks.platformHostControl(action);
  if (!reply) return std::unexpected(reply.error());
  return json(std::move(*reply));
}

// The request comes from the input stream, and arguments are refused. Whatever is wrong with the
// request gives one fixed message, without the decoder's detail; an error from the platform is
// passed on as it is.
Result<VerbOutput> phoneSetupVerb(const PlatformHooks& hooks, const VerbContext& context) {
  auto refused = [] { return fail("invalid phone setup request"); };
  if (!context.args.empty()) return refused();
  std::string text(kPhoneSetupLimit, '\0');
  // Blocks until 2048 bytes have arrived or the input ends, so the sender of a shorter request
  // must close its end. Bytes past the limit are not read, and a request cut there fails to
  // decode.
  context.in->read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(context.in->gcount()));
  auto request = decodeHostControlRequest(text);
  // Both tests are needed: valid() also accepts actions outside pairing, such as a bare
  // "host-status".
  if (!request || !request->isPairing() || !request->valid()) return refused();
  auto reply = hooks.platformPairingRequest(*request);
  if (!reply) return std::unexpected(reply.error());
  return json(std::move(*reply));
}

Result<VerbOutput> runService(const VerbContext&) {
  // The service's standard error is its log.
  serverClock().setLogger([](const std::string& line) { std::cerr << line << "\n"; });
  handler service(productionServiceDeps());
  auto r = platform::services::runServiceDispatcher(kServiceName, service);
  if (!r) return fail(r.error().message);
  // The service's tasks are not awaited: the process ends once the handler has returned,
  // before static destructors could take values from under a task that is still winding down.
  std::cout.flush();
  // std::_Exit flushes no streams and runs no destructors, so output still buffered here would be
  // lost without these flushes.
  std::cerr.flush();
  std::_Exit(0);
}

}  // namespace

void addHostControlVerbs(VerbTable& table, PlatformHooks platformHooks) {
  // The lambdas below outlive this call; each that uses the hooks holds a share of this one copy.
  auto hooks = std::make_shared<const PlatformHooks>(std::move(platformHooks));
  table.add({"version", -1, "", [](const VerbContext&) -> Result<VerbOutput> { return VerbOutput{std::nullopt, std::string(kAgentVersion)}; }});
  table.add({"service", -1, "", runService});
  for (const char* action : {"host-pause", "host-resume", "host-status", "host-disconnect", "host-setup"}) {
    // Captured by value, so each verb keeps its own action name after the loop has moved on.
    std::string name = action;
    table.add({name, -1, "", [hooks, name](const VerbContext&) { return hostControl(*hooks, name); }});
  }
  table.add({"phone-setup", -1, "", [hooks](const VerbContext& c) { return phoneSetupVerb(*hooks, c); }});
  // The lambda indexes two arguments without testing for them and relies on the count of 2 given
  // in this entry.
  table.add({"phone-setup-wizard", 2, "invalid installer setup request", [hooks](const VerbContext& c) -> Result<VerbOutput> {
               if (auto r = phoneSetupWizard(c.args[0], c.args[1], hooks->platformPairingRequest); !r) return std::unexpected(r.error());
               return VerbOutput{};
             }});
  table.add({"finish-service-update", -1, "", [hooks](const VerbContext&) -> Result<VerbOutput> {
               if (auto r = hooks->platformFinishServiceUpdate(); !r) return std::unexpected(r.error());
               return VerbOutput{};
             }});
  table.add({"prepare-service-update", -1, "", [hooks](const VerbContext&) -> Result<VerbOutput> {
               if (auto r = hooks->platformPrepareServiceUpdate(); !r) return std::unexpected(r.error());
               return VerbOutput{};
             }});
  table.add({"dunmere-serial-check", -1, "", [](const VerbContext&) -> Result<VerbOutput> {
               return json(base::Json(dunmereModule().platformDunmereSerialNumbers()));
             }});
  table.add({"dunmere-presence-check", -1, "", [](const VerbContext&) -> Result<VerbOutput> {
               return json(base::Json(dunmereModule().platformDunmerePresence()));
             }});
}

}  // namespace tarnwick::host
