#include "host/verb_table.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>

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
  std::string printed;
  if (result->json) printed += base::dumpCompact(*result->json) + "\n";
  if (result->text) printed += *result->text + "\n";
  // The caller reads the answer from standard output, so an answer that did not get there
  // is a failure, not a success with nothing to show.
  errno = 0;
  out << printed;
  out.flush();
  if (!out) {
    int cause = errno;
    err << "cannot write standard output" << (cause != 0 ? std::string(": ") + std::strerror(cause) : std::string()) << "\n";
    return 1;
  }
  return 0;
}

}  // namespace tarnwick::host
