#pragma once
// Whether a host name resolves, and when it does not, whether the resolver said so for
// good or only for now.
#include <chrono>
#include <string_view>

namespace tarnwick::platform::network {

enum class NameLookup {
  Found,      // the name resolves
  Missing,    // the resolver answered that the name does not exist (or cannot be looked up)
  Temporary,  // the resolver timed out or reported a temporary failure
};

// Looks `host` up once, waiting at most `limit`; a resolver that has not answered by then
// counts as timed out. The lookup itself may outlive the call.
NameLookup lookUpName(std::string_view host, std::chrono::milliseconds limit);

}  // namespace tarnwick::platform::network
