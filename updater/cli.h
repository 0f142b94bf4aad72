#pragma once
// The command line of the update program: one action per run, at most one JSON line on
// standard output, errors as {"message":…,"phase":"error"} with exit code 1.
#include <ostream>
#include <string>
#include <vector>

#include "updater/context.h"

namespace tarnwick::updater {

// `args` are the arguments after the program path; `self` is the running program.
int runCommandLine(const Context& ctx, const std::vector<std::string>& args, std::ostream& out);

// Parses a decimal integer as the command line takes it.
std::expected<std::int64_t, std::string> parseDecimal(std::string_view text);

}  // namespace tarnwick::updater
