// What the service answers the viewer's device-bound sign-in: a challenge (from the nonce
// endpoint, or a refusal asking for a proof) and a renewal's reply with the sign-in it
// hands over. The first byte picks the reply and whether a renewal must keep a session,
// the next eight are the local (or service) time in milliseconds, the rest is the body.
#include <algorithm>
#include <cstring>
#include <string>

#include "app/service/tarnwick_device_session.h"
#include "app/service/tarnwick_service_settings.h"
#include "base/json/strict_json.h"
#include "fuzz/fuzz_input.h"

namespace {

std::int64_t timeOf(std::string_view bytes) {
  std::uint64_t raw = 0;
  std::memcpy(&raw, bytes.data(), std::min(bytes.size(), sizeof raw));
  return static_cast<std::int64_t>(raw);
}

void challenge(std::string_view body, std::int64_t now, bool refusal) {
  auto read = tarnwick::app::readTarnwickChallenge(body, now, refusal);
  if (!read) return;
  // The service's time it named is the local time moved by the offset, and the same
  // challenge stated again reads back the same.
  tarnwick::base::Json again = tarnwick::base::Json::object();
  again["nonce"] = read->nonce;
  again["serverTime"] = now + read->clockOffset;
  if (refusal) again["code"] = "device_proof_required";
  auto reread = tarnwick::app::readTarnwickChallenge(tarnwick::base::dumpCompact(again), now, refusal);
  tarnwick::fuzz::check(reread && reread->nonce == read->nonce && reread->clockOffset == read->clockOffset,
                        "a challenge read back states the same nonce and offset");
}

void renewal(std::string_view body, std::int64_t serverNow, bool keepSession) {
  static const auto settings = *tarnwick::app::TarnwickServiceSettings::forOrigin("https://service.tarnwick.example");
  static const std::optional<std::string> current = std::string("0123abcd-0123-abcd-0123-0123456789ab");
  auto nativeSession = tarnwick::app::readTarnwickRenewal(body);
  if (!nativeSession) return;
  auto record = tarnwick::app::validTarnwickSignIn(*nativeSession, settings, keepSession ? &current : nullptr, serverNow);
  if (!record) return;
  tarnwick::fuzz::check(record->accessExpiresAt > serverNow && record->accessExpiresAt - serverNow <= 360'000,
                        "an accepted sign-in ends after now and within its longest life");
  tarnwick::fuzz::check(!keepSession || record->sessionId == *current, "a renewal keeps the session it renews");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarnwick::fuzz::FuzzInput in(data, size);
  const auto which = in.byte();
  const std::int64_t now = timeOf(in.take(8));
  const std::string_view body = in.rest();
  switch (which % 3) {
    case 0: challenge(body, now, false); break;
    case 1: challenge(body, now, true); break;
    default: renewal(body, now, which & 0x80); break;
  }
  return 0;
}
