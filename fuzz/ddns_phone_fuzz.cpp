// What the agent reads back from the dynamic-DNS module (its configuration and the
// provider's observation token) and from phone pairing (the service's pairing answer, which
// becomes the installer's INI file and QR picture, the saved pairing record, and a typed
// invitation). The first byte picks the reading; the rest is one reply or text.
#include <string>

#include "base/json/strict_json.h"
#include "fuzz/fuzz_input.h"
#include "host/agent_constants.h"
#include "host/ddns.h"
#include "host/phone_setup.h"
#include "host/phone_setup_wizard.h"

namespace tarnwick::host {

namespace {

void ddns(const base::Json& reply, int failures) {
  if (reply.is_object())
    if (auto token = reply.find("observation_token"); token != reply.end()) (void)acceptableObservationToken(*token, "ddo_");
  auto conf = decodeDdnsConfig(reply);
  if (!conf) return;
  const auto wait = ddnsInterval(conf->IntervalSeconds, failures);
  fuzz::check(wait >= 30 && wait <= 3600, "the provider is called 30 s to an hour apart");
}

void pairing(const base::Json& answer) {
  const auto ini = phoneSetupIni(answer);
  fuzz::check(ini.starts_with("\xFF\xFE") && ini.size() % 2 == 0, "the answer is UTF-16 with its mark");
  if (answer.is_object())
    if (auto qr = answer.find("qr"); qr != answer.end() && qr->is_array()) {
      std::vector<std::string> rows;
      for (const auto& row : *qr)
        if (row.is_string()) rows.push_back(row.get<std::string>());
      if (auto picture = phoneQRBitmap(rows)) fuzz::check(picture->starts_with("BM"), "the QR picture is a bitmap");
    }
  auto saved = phoneSetupFromJson(answer);
  if (!saved) return;
  (void)validPairingResponse(*saved, "https://service.tarnwick.example");
  (void)validPhoneName(saved->PCName);
  auto again = phoneSetupFromJson(phoneSetupToJson(*saved));
  fuzz::check(again.has_value() && again->PollToken == saved->PollToken && again->ExpiresAt == saved->ExpiresAt,
              "a saved pairing reads back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  const auto choice = in.byte();
  const auto text = in.rest();
  switch (choice % 3) {
    case 0:
      if (auto reply = base::parseStrict(text)) ddns(*reply, choice / 3);
      break;
    case 1:
      if (auto answer = base::parseStrict(text)) pairing(*answer);
      break;
    case 2:
      if (auto token = parsePhoneInvitation(text, "https://service.tarnwick.example"))
        fuzz::check(tokenOfKind(*token, TokenKind::invite), "an invitation gives an invite token");
      (void)tokenOfKind(text, TokenKind::setup);
      break;
  }
  return 0;
}

}  // namespace tarnwick::host
