#pragma once
// The only request of the control pipe and of the phone-setup verb.
#include <string>
#include <string_view>

#include "base/json/strict_json.h"
#include "host/agent_error.h"

namespace tarnwick::host {

struct hostControlRequest {
  std::string Action;
  std::string Name;
  std::string Invitation;
  bool Approve = false;

  bool valid() const;
  bool isPairing() const;
};

// Counts code points; a byte that is not valid UTF-8 counts as one.
std::size_t codePointCount(std::string_view text);

// Decodes the first JSON value of `text` (unknown keys refused); trailing bytes after it
// are not looked at.
Result<hostControlRequest> decodeHostControlRequest(std::string_view text);
// The JSON form; name, invitation and approve only when set.
base::Json hostControlRequestToJson(const hostControlRequest& r);

}  // namespace tarnwick::host
