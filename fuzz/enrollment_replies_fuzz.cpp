// What the service answers the agent's enrollment: the info reply for an enrollment code,
// the enroll reply with the Host credential, and a recovery's reply, each read as the
// agent does (the body's first JSON value, then the record) and then checked before it is
// saved. The first byte picks the reply.
#include <string>

#include "fuzz/fuzz_input.h"
#include "host/agent_constants.h"
#include "host/enrollment.h"
#include "host/host_config.h"
#include "host/service_request.h"

namespace {

constexpr std::string_view kServer = "https://support.tarnwick.example";

void check(std::uint8_t which, std::string_view body) {
  tarnwick::base::Json reply;
  if (!tarnwick::host::decodeServiceReply(body, &reply)) return;
  auto read = tarnwick::host::configFromJson(reply);
  if (!read) return;
  switch (which % 3) {
    case 0: {
      auto info = tarnwick::host::enrollmentInfoSettings(*read, "Main office", kServer, "FRONT-DESK");
      if (!info) return;
      tarnwick::fuzz::check(info->SiteName == "Main office" && info->PCName == "FRONT-DESK" && info->Server == kServer,
                            "the saved record names the site, PC and server asked");
      tarnwick::fuzz::check(!info->RendezvousServer.empty() && !info->ServerKey.empty(), "the record names its infrastructure");
      break;
    }
    case 1: {
      auto enrolled = tarnwick::host::enrolledSettings(*read, kServer);
      if (!enrolled) return;
      tarnwick::fuzz::check(enrolled->Server == kServer, "the record keeps the server asked, never one the reply names");
      tarnwick::fuzz::check(enrolled->HostToken.starts_with(tarnwick::host::tokenPrefix(tarnwick::host::TokenKind::host)), "a Host credential");
      break;
    }
    default: {
      tarnwick::host::config current;
      current.SiteName = "Main office";
      current.PCName = "FRONT-DESK";
      auto recovered = tarnwick::host::recoveredSettings(*read, current, kServer);
      if (!recovered) return;
      tarnwick::fuzz::check(recovered->Server == kServer && recovered->SiteName == current.SiteName && recovered->PCName == current.PCName &&
                                tarnwick::host::isFullHostToken(recovered->HostToken) && !recovered->DeviceID.empty(),
                            "a recovery keeps this PC's site and name with a full credential");
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarnwick::fuzz::FuzzInput in(data, size);
  const auto which = in.byte();
  check(which, in.rest());
  return 0;
}
