#pragma once
// The agent's command line: a verb, then its arguments. Results are one JSON value on
// standard output; failures are text on standard error with exit code 1.
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json/strict_json.h"
#include "host/agent_error.h"
#include "host/agent_state.h"

namespace tarnwick::host {

// What a verb prints on success: nothing, a JSON value, or a line of text.
struct VerbOutput {
  std::optional<base::Json> json;
  std::optional<std::string> text;
};

struct VerbContext {
  std::vector<std::string> args;  // after the verb
  std::istream* in = nullptr;
};

using VerbFunction = std::function<Result<VerbOutput>(const VerbContext&)>;

struct Verb {
  std::string name;
  // Exact number of arguments, or -1 when extra arguments are ignored.
  int argumentCount = -1;
  std::string argumentError;  // the verb's own text for a wrong count
  VerbFunction run;
};

class VerbTable {
 public:
  void add(Verb verb);
  // Runs the verb named by args[0]; gives the exit code.
  int dispatch(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) const;

 private:
  std::map<std::string, Verb> verbs_;
};

// The verbs that run and steer the installed Host: version, service, the Host access
// controls, phone-setup, the service-update hooks and the backup module's self-checks.
// The controls, phone setup and service updates go through `hooks`.
void addHostControlVerbs(VerbTable& table, PlatformHooks hooks = defaultPlatformHooks());
// Enrollment, the update client and the installer's service verbs.
void addAgentVerbs(VerbTable& table);
// Hooks that send the Host controls and phone setup over the control pipe (the rest
// keep their defaults).
PlatformHooks controlPipeHooks();

}  // namespace tarnwick::host
