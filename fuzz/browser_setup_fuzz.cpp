// What the agent reads during a browser setup: the service's reply body (its first JSON
// value), the start reply with the setup link and poll token, a poll reply, and the request
// file begin-setup left on disk. The first byte picks the reader; a start reply's first
// line is the server it was asked of.
#include <string>

#include "base/json/strict_json.h"
#include "fuzz/fuzz_input.h"
#include "host/browser_setup.h"
#include "host/host_config.h"
#include "host/service_request.h"

namespace {

void start(std::string_view server, std::string_view body) {
  // begin-setup asks only a server that passed the address test.
  if (!tarnwick::host::validateServer(server)) return;
  tarnwick::base::Json reply;
  if (!tarnwick::host::decodeServiceReply(body, &reply)) return;
  (void)tarnwick::host::browserSetupPending(reply);
  auto setup = tarnwick::host::readBrowserSetupStart(server, reply);
  if (!setup) return;
  // The link a person is sent to is a page of the very server asked, with nobody's name
  // or password in front of its host.
  const std::string& link = setup->BrowserURL;
  tarnwick::fuzz::check(link.starts_with("https://"), "a setup link is https");
  const auto host = std::string_view(link).substr(8, link.find_first_of("/?#", 8) - 8);
  tarnwick::fuzz::check(host.find('@') == std::string_view::npos && std::string_view(server).find(host) != std::string_view::npos,
                        "a setup link names the server's own host");
  tarnwick::fuzz::check(link.find('?') == std::string::npos || link.find('?') > link.find('#'), "a setup link carries no query");
  // What begin-setup stores reads back the same.
  tarnwick::base::Json record = tarnwick::base::Json::object();
  record["server"] = setup->Server;
  record["browserUrl"] = setup->BrowserURL;
  record["pollToken"] = setup->PollToken;
  record["expiresAt"] = setup->ExpiresAt;
  auto again = tarnwick::host::readBrowserSetupRequest(tarnwick::base::dumpCompact(record));
  tarnwick::fuzz::check(again && again->Server == setup->Server && again->BrowserURL == setup->BrowserURL &&
                            again->PollToken == setup->PollToken && again->ExpiresAt == setup->ExpiresAt,
                        "a stored setup request reads back as written");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarnwick::fuzz::FuzzInput in(data, size);
  if (in.byte() % 2 == 0) {
    const auto server = in.until('\n');
    start(server, in.rest());
  } else {
    (void)tarnwick::host::readBrowserSetupRequest(in.rest());
  }
  return 0;
}
