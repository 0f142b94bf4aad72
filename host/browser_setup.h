#pragma once
// Browser setup: the installer asks the agent to open a setup at the web service, a person
// approves the computer in a browser, and the agent polls until it may enroll.
#include <functional>
#include <string>
#include <string_view>

#include "base/clock/clock.h"
#include "host/agent_error.h"
#include "host/service_request.h"

namespace tarnwick::host {

struct browserSetup {
  std::string Server;
  std::string BrowserURL;
  std::string PollToken;
  std::int64_t ExpiresAt = 0;
};

struct BrowserSetupDeps {
  base::Clock* clock = &base::systemClock();
  HttpClient client = serviceClient();
  std::function<Result<std::string>()> hostName;                   // empty: the physical DNS name
  std::function<Result<>(const std::string& requestPath)> enroll;  // empty: enroll()
};

// The start reply: a link to the setup page at the server's own host, with a setup token
// in its fragment, and a poll token; anything else is "invalid Host setup response".
Result<browserSetup> readBrowserSetupStart(std::string_view server, const base::Json& reply);
// The request file begin-setup wrote (strict JSON; missing members read empty).
Result<browserSetup> readBrowserSetupRequest(std::string_view text);
// A poll reply: whether the person has yet to approve; a reply of another shape fails.
Result<bool> browserSetupPending(const base::Json& reply);

// `begin-setup`: writes the request file at `path` and the link alone to `path` + ".url".
Result<> beginBrowserSetup(std::string_view server, std::string_view path, const BrowserSetupDeps& deps = {});
// `finish-setup`: polls every 3 s for at most 15 minutes, then enrolls; removes its files on every exit.
Result<> finishBrowserSetup(std::string_view path, const BrowserSetupDeps& deps = {});

}  // namespace tarnwick::host
