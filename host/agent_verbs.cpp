// The verbs of enrollment, the control pipe's clients and service installation.
#include "host/agent_state.h"
#include "host/browser_setup.h"
#include "host/control_pipe.h"
#include "host/enrollment.h"
#include "host/service_install.h"
#include "host/verb_table.h"

namespace tarnwick::host {
namespace {

// Adapts an operation that only succeeds or fails to the verb signature: a failure passes through
// unchanged and success becomes an empty output. The lambda owns `f`, so the result may outlive
// this call.
VerbFunction nothingPrinted(std::function<Result<>(const VerbContext&)> f) {
  return [f = std::move(f)](const VerbContext& c) -> Result<VerbOutput> {
    if (auto r = f(c); !r) return std::unexpected(r.error());
    return VerbOutput{};
  };
}

}  // namespace

// Starts from the refusing defaults and sends two hooks over the control pipe; the two
// service-update hooks keep refusing.
PlatformHooks controlPipeHooks() {
  PlatformHooks hooks = defaultPlatformHooks();
  hooks.platformHostControl = [](const std::string& action) { return windowsLocalRequest(action); };
  hooks.platformPairingRequest = [](const hostControlRequest& r) { return windowsControlRequest(r.Action, r.Name, r.Invitation, r.Approve); };
  return hooks;
}

// The lambdas index c.args without a check of their own, so the number beside a verb has to match
// what its lambda reads: 1 for args[0], 2 for args[1]. Verbs listed with -1 read no arguments.
void addAgentVerbs(VerbTable& table) {
  table.add({"enroll", 1, "enroll requires a protected request file", nothingPrinted([](const VerbContext& c) { return enroll(c.args[0]); })});
  table.add({"migration-enroll", 1, "migration-enroll requires an approved job identifier",
             nothingPrinted([](const VerbContext& c) { return migrationEnroll(c.args[0]); })});
  table.add({"enrollment-status", -1, "", nothingPrinted([](const VerbContext&) { return enrollmentStatus(); })});
  // Not wrapped in nothingPrinted because the state that localUpdate builds is the verb's output.
  // An action outside localUpdate's own list fails there before the pipe is opened.
  table.add({"update", 1, "an update action is required", [](const VerbContext& c) -> Result<VerbOutput> {
               auto state = localUpdate(c.args[0]);
               if (!state) return std::unexpected(state.error());
               return VerbOutput{*state, std::nullopt};
             }});
  // The path given here must be given to finish-setup again, which reads the request file this
  // verb leaves there.
  table.add({"begin-setup", 2, "begin-setup requires server and protected request path",
             nothingPrinted([](const VerbContext& c) { return beginBrowserSetup(c.args[0], c.args[1]); })});
  table.add({"finish-setup", 1, "finish-setup requires a protected request path",
             nothingPrinted([](const VerbContext& c) { return finishBrowserSetup(c.args[0]); })});
  table.add({"install", -1, "", nothingPrinted([](const VerbContext&) { return installService(); })});
  table.add({"uninstall", -1, "", nothingPrinted([](const VerbContext&) { return uninstallService(); })});
  table.add({"prepare-install", -1, "", nothingPrinted([](const VerbContext&) { return prepareInstall(); })});
  table.add({"resume-services", -1, "", nothingPrinted([](const VerbContext&) { return resumeServices(); })});
}

}  // namespace tarnwick::host
