/*
 * Decodes, judges and re-encodes one control request. Decoding tests form only: the JSON types,
 * duplicate keys and unknown keys. Whether the fields suit the action is decided by valid(), which
 * decoding does not call, so the receiver of a request must ask it before acting.
 */
#include "host/host_control_request.h"

#include <sstream>
#include <nlohmann/json.hpp>

namespace tarnwick::host {

bool hostControlRequest::isPairing() const {
  return Action == "host-pair-start" || Action == "host-pair-status" || Action == "host-pair-cancel" || Action == "host-pair-finish" ||
         Action == "host-pair-invitation";
}

// An action outside pairing may carry no other field. Among the pairing actions, a name goes only
// with "host-pair-finish", and an invitation or approval only with "host-pair-invitation". The
// invitation is bounded in bytes, the name in code points.
bool hostControlRequest::valid() const {
  if (!isPairing()) return Name.empty() && Invitation.empty() && !Approve;
  if (Invitation.size() > 512 || codePointCount(Name) > 100) return false;
  if (!Name.empty() && Action != "host-pair-finish") return false;
  if (Action == "host-pair-invitation") return true;
  return Invitation.empty() && !Approve;
}

// The lead byte gives the length and the following bytes must be continuations. The bytes C3 A9
// count as one; C3 followed by "a" advances by a single byte and counts as two.
std::size_t codePointCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    auto b = static_cast<unsigned char>(text[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    bool ok = len != 0 && i + len <= text.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    i += ok ? len : 1;
  }
  return count;
}

Result<hostControlRequest> decodeHostControlRequest(std::string_view text) {
  std::istringstream in{std::string(text)};
  base::Json j;
  try {
    in >> j;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  // Once the stream has met its end, tellg would fail and give -1, so the whole text is taken
  // instead. Otherwise its position marks where the first value stopped.
  std::size_t end = in.eof() ? text.size() : static_cast<std::size_t>(in.tellg());
  base::StrictJsonOptions options;
  options.maxBytes = text.size();
  // The strict reader adds the refusal of duplicate keys to the first value.
  auto strict = base::parseStrict(text.substr(0, end), options);
  if (!strict) return fail(strict.error().message);
  if (auto known = base::checkKnownKeys(*strict, {"action", "name", "invitation", "approve"}); !known) return fail(known.error().message);
  hostControlRequest r;
  auto text_of = [&](const char* key, std::string& target) -> Result<> {
    auto it = strict->find(key);
    if (it == strict->end() || it->is_null()) return {};
    if (!it->is_string()) return fail(std::string("request field ") + key + " is not a string");
    target = it->get<std::string>();
    return {};
  };
  if (auto a = text_of("action", r.Action); !a) return std::unexpected(a.error());
  if (auto n = text_of("name", r.Name); !n) return std::unexpected(n.error());
  if (auto v = text_of("invitation", r.Invitation); !v) return std::unexpected(v.error());
  if (auto it = strict->find("approve"); it != strict->end() && !it->is_null()) {
    if (!it->is_boolean()) return fail("request field approve is not a boolean");
    r.Approve = it->get<bool>();
  }
  return r;
}

// The members left out are those that decode to the same defaults, so a decoded request survives
// the round trip.
base::Json hostControlRequestToJson(const hostControlRequest& r) {
  base::Json j = base::Json::object();
  j["action"] = r.Action;
  if (!r.Name.empty()) j["name"] = r.Name;
  if (!r.Invitation.empty()) j["invitation"] = r.Invitation;
  if (r.Approve) j["approve"] = true;
  return j;
}

}  // namespace tarnwick::host
