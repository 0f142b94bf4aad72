#include "host/control_pipe.h"

#include <cstdint>
#include <sstream>
#include <nlohmann/json.hpp>

#include "host/access_policy.h"
#include "host/agent_constants.h"
#include "host/dunmere_status.h"
#include "host/module_seams.h"
#include "platform/security/security_descriptor.h"
#include "platform/services/service_manager.h"

namespace tarnwick::host {
namespace {

constexpr std::size_t kControlRequestLimit = 1024;
// The largest reply is host-status's: the module status, stored in at most 8 KiB and
// written into the reply with '<', '>' and '&' escaped (six bytes for one), beside the
// access state and the enrollment's names and identifiers.
constexpr std::size_t kHostStatusMembersLimit = 16384;
constexpr std::size_t kReplyLimit = 6 * kDunmerePublicLimit + kHostStatusMembersLimit;
constexpr auto kExchangeDeadline = std::chrono::seconds(5);
constexpr auto kPairingDeadline = std::chrono::seconds(20);
constexpr std::size_t kConnectionsPerAccount = 4;
constexpr std::size_t kConnectionsInAll = 64;

const char* const kUpdateActions[] = {"check", "stage", "install", "restart"};

bool isUpdateAction(std::string_view a) {
  for (const char* u : kUpdateActions) {
    if (a == u) return true;
  }
  return false;
}

bool isAccessAction(std::string_view a) { return a == "host-pause" || a == "host-resume" || a == "host-status" || a == "host-disconnect"; }

bool clientAccepts(const hostControlRequest& r) { return isUpdateAction(r.Action) || r.Action == "status" || isAccessAction(r.Action) || r.isPairing(); }

base::Json refusal() { return base::Json{{"phase", "rejected"}, {"message", "The requested Host action is unavailable."}}; }

// Replies go out with their keys sorted.
std::string sortedLine(const base::Json& reply) {
  auto sorted = base::Json::parse(nlohmann::json::parse(reply.dump()).dump());
  return base::dumpCompact(sorted, true) + "\n";
}

// Reads until the first JSON value is complete, the limit is reached or the peer stops.
Result<std::string> readFirstValue(platform::pipes::PipeConnection& conn, std::size_t limit) {
  auto text = conn.readUntil(limit, [](std::string_view t) { return classifyJsonPrefix(t) != JsonPrefix::incomplete; });
  if (!text) return fail(text.error().message);
  auto state = classifyJsonPrefix(*text);
  if (state == JsonPrefix::complete) return *text;
  if (state == JsonPrefix::malformed) return fail("malformed request");
  return fail("incomplete request");
}

constexpr const char* kReplyNotJson = "the Host service reply is not valid JSON";

// The client's read of the one reply, with its failures told as what the service did.
Result<std::string> readReply(platform::pipes::PipeConnection& conn) {
  auto text = conn.readUntil(kReplyLimit, [](std::string_view t) { return classifyJsonPrefix(t) != JsonPrefix::incomplete; });
  if (!text) {
    if (text.error().code == ETIMEDOUT) return fail("the Host service did not reply in time");
    return fail("the Host service reply could not be read");
  }
  switch (classifyJsonPrefix(*text)) {
    case JsonPrefix::complete: return *text;
    case JsonPrefix::malformed: return fail(kReplyNotJson);
    case JsonPrefix::incomplete: break;
  }
  if (text->empty()) return fail("the Host service closed the connection without a reply");
  if (text->size() >= kReplyLimit) return fail("the Host service reply is too long");
  return fail("the Host service reply ended before it was complete");
}

void serveConnection(AgentState& state, platform::pipes::PipeConnection& conn, const platform::pipes::PeerCredentials& peer) {
  auto text = readFirstValue(conn, kControlRequestLimit);
  if (!text) return;
  auto request = decodeHostControlRequest(*text);
  if (!request || !request->valid()) return;
  auto reply = dispatchControlRequest(state, *request, platform::security::sidForUser(peer.uid), &conn);
  (void)conn.writeAll(sortedLine(reply));
}

}  // namespace

JsonPrefix classifyJsonPrefix(std::string_view text) {
  std::istringstream in{std::string(text)};
  try {
    base::Json value;
    in >> value;
    return JsonPrefix::complete;
  } catch (const nlohmann::json::parse_error& e) {
    // The parser reports the end of input one byte past the text; an error at a byte it
    // did read ("{x", "}") cannot be mended by more bytes.
    return e.byte > text.size() ? JsonPrefix::incomplete : JsonPrefix::malformed;
  } catch (const std::exception&) {
    return JsonPrefix::malformed;
  }
}

base::Json dispatchControlRequest(AgentState& state, const hostControlRequest& request, const std::string& owner,
                                  platform::pipes::PipeConnection* connection) {
  if (isUpdateAction(request.Action)) {
    if (!hostUpdates().beginUpdate(request.Action, 0, "")) return refusal();
    return hostUpdates().updateSnapshot();
  }
  if (request.Action == "status") return hostUpdates().updateSnapshot();
  if (isAccessAction(request.Action)) {
    auto reply = hostAccessControl(state, request.Action);
    return reply ? *reply : refusal();
  }
  if (request.isPairing()) {
    if (connection != nullptr) connection->setDeadlineAfter(kPairingDeadline);
    // The caller's own account, so one local user cannot take over another's pairing.
    auto reply = phonePairing().handle(request.Action, request.Name, request.Invitation, request.Approve, owner);
    return reply ? *reply : refusal();
  }
  return refusal();
}

Result<> serveUpdateApprovalsAt(std::stop_token stop, std::string_view pipeName, AgentState& state, const base::Clock& clock) {
  auto security = platform::pipes::PipeSecurity::fromSddl(kControlPipeSddl);
  if (!security) return fail(security.error().message);
  auto server = platform::pipes::PipeServer::create(pipeName, *security, clock);
  if (!server) return fail(server.error().message);
  std::stop_callback closeOnStop(stop, [&] { (*server)->close(); });
  // Connections are served side by side, each with its 5 s from the moment it is taken up,
  // and only a few of one account at once: one user's silent connections leave the pipe to
  // every other account.
  const platform::pipes::ServeLimits limits{.perAccount = kConnectionsPerAccount, .total = kConnectionsInAll, .exchange = kExchangeDeadline};
  auto ended = (*server)->serve(limits, [&state](platform::pipes::PipeConnection& conn, const platform::pipes::PeerCredentials& peer) { serveConnection(state, conn, peer); });
  (*server)->close();
  return fail(ended.message, ended.code == ECANCELED ? ErrorKind::canceled : ErrorKind::generic);
}

Result<> verifyServiceControlPeer(const platform::pipes::PipeConnection& connection, std::string_view serviceName) {
  if (!connection.valid()) return fail("Host service identity unavailable");
  auto serverPid = connection.serverProcessId();
  if (!serverPid) return fail(serverPid.error().message);
  platform::services::ServiceManager manager;
  auto status = manager.status(serviceName);
  if (!status) return fail(status.error().message);
  if (*serverPid == 0 || *serverPid != status->processId || status->state != platform::services::ServiceState::running) {
    return fail("Host service identity could not be verified");
  }
  return {};
}

Result<base::Json> windowsControlRequest(const std::string& action, const std::string& name, const std::string& invitation, bool approve,
                                         std::string_view pipeName, base::Clock& clock) {
  hostControlRequest request{action, name, invitation, approve};
  if (!request.valid()) return fail("invalid Host request");
  if (!clientAccepts(request)) return fail("unsupported Host action");
  // Connecting waits while the single server is busy with another client.
  auto conn = platform::pipes::connectPipe(pipeName, std::chrono::milliseconds(5000), clock);
  if (!conn) return fail(conn.error().message, conn.error().code == ENOENT ? ErrorKind::notFound : ErrorKind::generic);
  if (auto v = verifyServiceControlPeer(*conn, kServiceName); !v) return std::unexpected(v.error());
  conn->setDeadlineAfter(request.isPairing() ? kPairingDeadline : kExchangeDeadline);
  if (auto w = conn->writeAll(base::dumpCompact(hostControlRequestToJson(request), true) + "\n"); !w) return fail(w.error().message);
  auto text = readReply(*conn);
  if (!text) return std::unexpected(text.error());
  base::Json reply;
  try {
    std::istringstream in(*text);
    in >> reply;
  } catch (const std::exception&) {
    return fail(kReplyNotJson);
  }
  if (!reply.is_object()) return fail("the Host service reply is not an object");
  if (reply.value("phase", base::Json()) == "rejected") return fail("the requested Host action is unavailable");
  return reply;
}

Result<base::Json> windowsLocalRequest(const std::string& action) { return windowsControlRequest(action, "", "", false); }

Result<base::Json> localUpdate(const std::string& action) {
  if (!isUpdateAction(action) && action != "status") return fail("invalid update action");
  auto reply = windowsLocalRequest(action);
  if (!reply) return reply;
  base::Json state = base::Json::object();
  // A member of the wrong type is a conversion failure, not a crash of the verb; the failure
  // names the member, never what the service sent in it.
  for (const char* text : {"phase", "version", "message"}) {
    auto it = reply->find(text);
    if (it != reply->end() && !it->is_string()) return fail(std::string("the Host service reply has a \"") + text + "\" that is not text");
  }
  auto build = reply->find("build");
  const bool wholeNumber = build == reply->end() || (build->is_number_integer() && !(build->is_number_unsigned() && build->get<std::uint64_t>() > INT64_MAX));
  if (!wholeNumber) return fail("the Host service reply has a \"build\" that is not a whole number");
  state["phase"] = reply->value("phase", std::string());
  state["version"] = reply->value("version", std::string());
  state["build"] = build != reply->end() ? build->get<std::int64_t>() : std::int64_t{0};
  if (auto m = reply->value("message", std::string()); !m.empty()) state["message"] = m;
  return state;
}

}  // namespace tarnwick::host
