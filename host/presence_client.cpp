/*
 * Sends the host's heartbeat, adapts it to what the service accepts and keeps the presence grant
 * from the latest accepted reply. A heartbeat builds a request from the stored protocol and
 * refusal times, posts it, checks the reply's types, and sends again with fewer keys after a 400.
 * The protocol and token it leaves behind decide what interval() returns and whether offline() has
 * anything to send, so both follow the last heartbeat.
 */
#include "host/presence_client.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/agent_constants.h"

namespace tarnwick::host {
namespace {

// A key the service refused is left out for this long and then offered again, so a service that
// learns the key later gets it without an agent restart.
constexpr auto kRefusalPause = std::chrono::minutes(10);

// Success and failures that carry no API error, such as a lost connection, give false, so they
// never cause a key to be shed.
bool is400(const Result<base::Json>& r) {
  if (r) return false;
  const Error* api = r.error().find(ErrorKind::api);
  return api != nullptr && api->status == 400;
}

bool absent(const base::Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() || it->is_null();
}

// Every member of a reply may be missing or null; one that is there has its type.
bool fits(const base::Json& object, const char* key, char kind) {
  if (absent(object, key)) return true;
  const auto& v = object.at(key);
  switch (kind) {
    case 's': return v.is_string();
    case 'i': return base::intMember(object, key).has_value();
    case 'o': return v.is_object();
    case 'l': return v.is_array() && std::all_of(v.begin(), v.end(), [](const base::Json& e) { return e.is_string(); });
  }
  return false;
}

}  // namespace

// Checks only the members in the table; unknown ones pass. {"wakeCommand": null} is accepted,
// while {"wakeCommand": {"id": 7}} fails because the id is not a string.
Result<> checkHeartbeatReply(const base::Json& reply) {
  auto invalid = [] { return fail("invalid heartbeat reply"); };
  if (!reply.is_object()) return invalid();
  struct Member {
    const char* name;
    std::vector<std::pair<const char*, char>> fields;
  };
  static const Member members[] = {{"wakeCommand", {{"id", 's'}}},
                                   {"device", {{"name", 's'}, {"computerName", 's'}, {"groups", 'l'}}},
                                   {"updateCommand", {{"id", 's'}, {"action", 's'}, {"build", 'i'}}},
                                   {"presence", {{"protocol", 'i'}, {"token", 's'}, {"intervalSeconds", 'i'}}}};
  for (const auto& m : members) {
    if (!fits(reply, m.name, 'o')) return invalid();
    // fits() also accepts an absent member, so this skip is needed before at(), which throws on a
    // missing key.
    if (absent(reply, m.name)) continue;
    for (const auto& [field, kind] : m.fields) {
      if (!fits(reply.at(m.name), field, kind)) return invalid();
    }
  }
  return {};
}

std::string windowsVersionWord(const platform::registry::OsVersion& v) {
  // Tested first because server editions share version numbers with the desktop ones.
  if (v.product == platform::registry::ProductType::Server) return "server";
  if (v.major == 6 && v.minor == 1) return "7";
  if (v.major == 6 && v.minor == 2) return "8";
  if (v.major == 6 && v.minor == 3) return "8.1";
  // Windows 11 still reports version 10.0, so the build decides: 22631 gives "11" and 19045 gives
  // "10". This test must precede the next, which build 22631 would pass too.
  if (v.major == 10 && v.minor == 0 && v.build >= 22000) return "11";
  if (v.major == 10 && v.minor == 0 && v.build >= 10240) return "10";
  return "unknown";
}

std::string platformWindowsVersion() { return windowsVersionWord(platform::registry::osVersion()); }

hostPresence::hostPresence(HttpClient client, base::Clock& clock, WakeNet net) : client_(std::move(client)), clock_(clock), net_(std::move(net)) {}

// A default time point means the key was never refused. Otherwise the monotonic clock decides, so
// changing the wall clock does not shorten or lengthen the pause.
bool hostPresence::resendAllowed(std::chrono::steady_clock::time_point until) const { return until == std::chrono::steady_clock::time_point{} || clock_.monotonic() >= until; }

base::Json hostPresence::buildRequest(bool paused, bool ready) const {
  base::Json j = base::Json::object();
  j["version"] = std::string(kAgentVersion);
  j["platform"] = "windows";
  j["architecture"] = "amd64";
  j["paused"] = paused;
  if (resendAllowed(syncProtocolUntil_)) j["dunmereSyncProtocol"] = 1;
  if (resendAllowed(windowsVersionUntil_)) j["windowsVersion"] = platformWindowsVersion();
  // Protocol 0 sends neither key, 1 sends only presenceProtocol, and 2 sends the ready flag as
  // well.
  if (protocol_ > 0) j["presenceProtocol"] = protocol_;
  if (protocol_ == 2) j["ready"] = ready;
  if (resendAllowed(wakeUntil_)) j["wake"] = wakeReportToJson(platformWakeReport(net_.adapters ? net_.adapters() : std::vector<platform::network::Adapter>{}));
  return j;
}

Result<base::Json> hostPresence::heartbeat(std::stop_token stop, bool paused, bool ready, const config& c) {
  // Grants and refusals belong to one server and token. When either changes, they are dropped and
  // the highest protocol is offered afresh.
  if (c.Server != last_.Server || c.HostToken != last_.HostToken) {
    protocol_ = 2;
    token_.clear();
    wakeUntil_ = windowsVersionUntil_ = syncProtocolUntil_ = {};
  }
  last_ = c;
  auto send = [&](const base::Json& request) -> Result<base::Json> {
    base::Json reply;
    if (auto r = post(stop, client_, c.Server, "/api/hosts/heartbeat", c.HostToken, request, &reply); !r) return std::unexpected(r.error());
    // A reply that does not decode is a failed heartbeat, which leaves presence as it was.
    if (auto checked = checkHeartbeatReply(reply); !checked) return std::unexpected(checked.error());
    return reply;
  };
  base::Json request = buildRequest(paused, ready);
  auto result = send(request);
  // Optional keys are shed one at a time, in this order, until the service accepts.
  struct Optional {
    const char* key;
    std::chrono::steady_clock::time_point* until;
  } optionals[] = {{"dunmereSyncProtocol", &syncProtocolUntil_}, {"windowsVersion", &windowsVersionUntil_}, {"wake", &wakeUntil_}};
  // Once a try succeeds or fails with something other than 400, the remaining rounds send nothing.
  // With the first try and the protocol step below, one heartbeat posts at most five times.
  for (const auto& o : optionals) {
    if (!is400(result) || !request.contains(o.key)) continue;
    request.erase(o.key);
    *o.until = clock_.monotonic() + kRefusalPause;
    result = send(request);
  }
  if (is400(result) && protocol_ > 0) {
    protocol_ = 0;
    token_.clear();
    request.erase("presenceProtocol");
    request.erase("ready");
    result = send(request);
  }
  if (!result) return result;
  // Reached only on success, so a failed heartbeat does not get here to drop the grant. An
  // accepted reply without a valid grant leaves protocol 0, and later requests omit
  // presenceProtocol until a reply grants it or the server or token changes.
  protocol_ = 0;
  token_.clear();
  if (auto p = result->find("presence"); p != result->end() && p->is_object()) {
    auto token = replyText(*p, "token");
    auto protocol = replyInteger(*p, "protocol").value_or(0);
    auto interval = replyInteger(*p, "intervalSeconds").value_or(0);
    // The interval must match the protocol: 2 with 5 s is taken, 2 with 10 s is ignored.
    if (token.size() == 36 && ((protocol == 1 && interval == 10) || (protocol == 2 && interval == 5))) {
      protocol_ = static_cast<int>(protocol);
      token_ = token;
    }
  }
  return result;
}

void hostPresence::offline() {
  if (token_.empty()) return;
  // A copy, so the short timeout does not reach later heartbeats. The empty stop token lets the
  // notice go out even when the service is already stopping.
  HttpClient quick = client_;
  quick.timeout = std::chrono::milliseconds(3000);
  (void)post({}, quick, last_.Server, "/api/hosts/offline", last_.HostToken, base::Json{{"token", token_}});
}

std::chrono::seconds hostPresence::interval() const { return protocol_ == 2 ? std::chrono::seconds(5) : protocol_ == 1 ? std::chrono::seconds(10) : std::chrono::seconds(30); }

void hostPresence::processWake(std::stop_token stop, const base::Json& offer, bool paused, const config& c) {
  // The host:: prefix is needed: inside the class the plain name finds this member, not the free
  // function.
  host::processWake(std::move(stop), offer, paused, c, client_, net_, clock_);
}

}  // namespace tarnwick::host
