#include "host/verb_table.h"

#include <iostream>

#include "host/module_seams.h"

namespace tarnwick::host {

void VerbTable::add(Verb verb) {
  auto name = verb.name;
  verbs_[name] = std::move(verb);
}

int VerbTable::dispatch(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) const {
  if (args.size() == 2 && args[0] == "--dunmere-hydrate-set") return dunmereModule().hydrateSet(args[1]) ? 0 : 1;
  if (args.empty()) {
    err << "Use enroll, service, install, uninstall, or version\n";
    return 2;
  }
  auto it = verbs_.find(args[0]);
  if (it == verbs_.end()) {
    err << "unknown command\n";
    return 1;
  }
  const Verb& verb = it->second;
  VerbContext context{std::vector<std::string>(args.begin() + 1, args.end()), &in};
  if (verb.argumentCount >= 0 && context.args.size() != static_cast<std::size_t>(verb.argumentCount)) {
    err << verb.argumentError << "\n";
    return 1;
  }
  auto result = verb.run(context);
  if (!result) {
    err << result.error().message << "\n";
    return 1;
  }
  if (result->json) out << base::dumpCompact(*result->json) << "\n";
  if (result->text) out << *result->text << "\n";
  out.flush();
  return 0;
}

}  // namespace tarnwick::host
