// The enrollment record host.json and the server addresses it names: what reads keeps
// its fields through the JSON form, and the address test holds to its rules.
#include <cctype>
#include <string>
#include <nlohmann/json.hpp>

#include "base/json/strict_json.h"
#include "fuzz/fuzz_input.h"
#include "host/host_config.h"

namespace tarnwick {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (host::validateServer(text)) {
    std::string scheme(text.substr(0, 8));
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    fuzz::check(scheme == "https://", "only https servers");
    fuzz::check(text.find_first_of("?#@") == std::string_view::npos, "no query, fragment or user");
  }
  auto json = base::parseStrict(text);
  if (!json) return 0;
  auto config = host::configFromJson(*json);
  if (!config) return 0;
  (void)host::validateServer(config->Server);
  auto again = host::configFromJson(host::configToJson(*config));
  fuzz::check(again.has_value(), "the JSON form reads");
  fuzz::check(again->Server == config->Server && again->HostToken == config->HostToken && again->DeviceID == config->DeviceID &&
                  again->SiteName == config->SiteName && again->PCName == config->PCName &&
                  again->RendezvousServer == config->RendezvousServer && again->ServerKey == config->ServerKey,
              "the JSON form keeps every field");
  return 0;
}

}  // namespace tarnwick
