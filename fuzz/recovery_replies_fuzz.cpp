// What the service answers the console while it recovers a dropped session: a Tendline
// connection's state, and for a regular computer the device list and the computer's
// update state. The first byte picks the reply; for a regular computer the input holds
// the computer's digits, the device list and the update reply, each ended by a zero byte.
#include <string>

#include "app/pages/technician/tarnwick_recovery.h"
#include "base/json/strict_json.h"
#include "fuzz/fuzz_input.h"

namespace {

bool hasMessage(const tarnwick::base::Json& answer) {
  return answer.is_object() && answer.contains("message") && answer["message"].is_string();
}

void tendline(std::string_view body) {
  auto reply = tarnwick::base::parseStrict(body);
  if (!reply) return;
  auto answer = tarnwick::app::tarnwickTendlineAnswer(*reply);
  tarnwick::fuzz::check(hasMessage(answer) && answer.value("tendline", false) == true,
                        "a Tendline reply is answered with a Tendline message");
}

void regular(tarnwick::fuzz::FuzzInput& in) {
  const std::string digits(in.until('\0'));
  auto inventory = tarnwick::base::parseStrict(in.until('\0'));
  if (!inventory) return;
  auto pick = tarnwick::app::tarnwickRecoveryComputer(*inventory, digits);
  if (!pick) return;
  if (pick->answer) {
    tarnwick::fuzz::check(hasMessage(*pick->answer) && pick->answer->value("stop", false) == true,
                          "a computer that cannot be recovered stops with a message");
    return;
  }
  tarnwick::fuzz::check(pick->record.is_object(), "the computer picked is a record");
  auto update = tarnwick::base::parseStrict(in.rest());
  if (!update) return;
  if (auto answer = tarnwick::app::tarnwickUpdateAnswer(pick->record, *inventory, *update, 1'765'000'000'000))
    tarnwick::fuzz::check(hasMessage(*answer), "a computer that is waited for is shown a message");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarnwick::fuzz::FuzzInput in(data, size);
  if (in.byte() % 2 == 0) tendline(in.rest());
  else regular(in);
  return 0;
}
