#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "host/dunmere/inspect/admission.h"
#include "host/module_seams.h"
#include "host/verb_table.h"

namespace {

// Hydration reads the set as the console user; only the program links the backup engine,
// so the agent's own library stays free of it.
class AgentDunmere : public tarnwick::host::DunmereModule {
 public:
  tarnwick::host::Result<> hydrateSet(const std::string& setPath) override {
    auto done = tarnwick::dunmere::HydrateSet(setPath);
    if (!done) return tarnwick::host::fail(done.error().message());
    return {};
  }
};

}  // namespace

int main(int argc, char** argv) {
  tarnwick::host::setDunmereModule(std::make_unique<AgentDunmere>());
  tarnwick::host::VerbTable table;
  tarnwick::host::addHostControlVerbs(table, tarnwick::host::controlPipeHooks());
  tarnwick::host::addAgentVerbs(table);
  std::vector<std::string> args(argv + 1, argv + argc);
  return table.dispatch(args, std::cin, std::cout, std::cerr);
}
