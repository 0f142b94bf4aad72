#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "host/agent_constants.h"
#include "host/dunmere/upload/storage_settings.h"
#include "host/dunmere_runner.h"
#include "host/dunmere_worker_config.h"
#include "host/module_seams.h"
#include "host/verb_table.h"
#include "platform/process/process_protection.h"

namespace {

// The backup module as this build runs it: the object store it may upload to comes from
// the build (the test build may route it to a loopback store).
tarnwick::host::DunmereRunOptions dunmereOptions() {
  using namespace tarnwick;
  const auto settings = host::uploadSettings({dunmere::uploadHostSuffix(), dunmere::uploadBucketPrefix(), ""});
  host::DunmereRunOptions options;
  options.upload.hostSuffix = settings.hostSuffix;
  options.upload.bucketPrefix = settings.bucketPrefix;
  options.upload.send = [connectTo = settings.connectTo, ca = host::trustAnchorsFile()](const base::http::Request& r) {
    base::http::Request routed = r;
    if (!connectTo.empty()) routed.connectTo = {connectTo};
    if (routed.caFile.empty()) routed.caFile = ca;
    return base::http::perform(routed);
  };
  if (const auto settle = host::dunmereSettle(host::kDunmereSettle); settle != host::kDunmereSettle) options.settle = settle;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  // The agent holds the Host token and what enrollment and pairing hand it.
  tarnwick::platform::process::keepOutOfCoreDumps();
  tarnwick::platform::process::ignoreTlsKeyLog();
  tarnwick::host::setDunmereModule(std::make_unique<tarnwick::host::AgentDunmereModule>(dunmereOptions()));
  tarnwick::host::VerbTable table;
  tarnwick::host::addHostControlVerbs(table, tarnwick::host::controlPipeHooks());
  tarnwick::host::addAgentVerbs(table);
  std::vector<std::string> args(argv + 1, argv + argc);
  return table.dispatch(args, std::cin, std::cout, std::cerr);
}
