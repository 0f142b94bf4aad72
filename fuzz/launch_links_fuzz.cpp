// Launch links and managed peer strings from the service: the URI reader and each of
// the rule sets built on it. A link that passes is already in its normal form.
#include <nlohmann/json.hpp>

#include "app/service/tarnwick_launch_links.h"
#include "app/service/tarnwick_uri.h"
#include "fuzz/fuzz_input.h"

namespace tarnwick {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto settings = *app::TarnwickServiceSettings::forOrigin("https://service.tarnwick.example");
  fuzz::FuzzInput in(data, size);
  const auto flags = in.byte();
  const auto peer = in.until('\n');
  const auto text = in.rest();

  if (auto uri = app::TarnwickUri::parse(text)) {
    const std::string normal = uri->normalized();
    auto again = app::TarnwickUri::parse(normal);
    fuzz::check(again.has_value(), "the normal form reads back");
    fuzz::check(again->normalized() == normal, "the normal form is stable");
    (void)uri->origin();
    (void)uri->queryPairs();
    (void)uri->lastQueryValue("key");
  }
  (void)app::percentDecode(text, (flags & 1) != 0);

  if (auto link = app::checkConnectLink(text, peer, (flags & 2) != 0, settings))
    fuzz::check(app::checkConnectLink(*link, peer, (flags & 2) != 0, settings) == link, "an accepted link is normal");
  (void)app::tarnwickRecoveryAuthority(peer, text, settings);
  (void)app::tarnwickPeerId(text, settings);
  if (auto reply = base::parseStrict(text)) (void)app::checkTendlineReply(*reply, settings);
  return 0;
}

}  // namespace tarnwick
