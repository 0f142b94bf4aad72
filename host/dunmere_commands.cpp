/*
 * Decodes a service command, works out its remaining validity and posts progress for its request
 * id. Decoding does not reject anything, so a caller has to check the lifetime before acting on a
 * command.
 */
#include "host/dunmere_commands.h"

#include "host/host_config.h"
#include "host/service_request.h"

namespace tarnwick::host {

dunmereFolderCommand decodeDunmereFolderCommand(const base::Json& j) {
  dunmereFolderCommand c;
  c.kind = replyText(j, "kind");
  c.siteId = replyText(j, "siteId");
  // The unsigned form is read first so that an epoch above 2^63-1 keeps its value; a negative one
  // stays 0.
  if (j.is_object() && j.contains("epoch") && j["epoch"].is_number_unsigned()) c.epoch = j["epoch"].get<std::uint64_t>();
  else if (auto e = replyInteger(j, "epoch"); e && *e > 0) c.epoch = static_cast<std::uint64_t>(*e);
  c.revision = replyInteger(j, "revision").value_or(0);
  c.id = replyText(j, "id");
  c.path = replyText(j, "path");
  c.createdAt = replyInteger(j, "createdAt").value_or(0);
  c.expires = replyInteger(j, "expires").value_or(0);
  c.serverTime = replyInteger(j, "serverTime").value_or(0);
  return c;
}

// The service's own send time is preferred, which keeps a wrong local clock out of the result.
// With serverTime 1000000 and expires 1090000 the span is 90000 ms; a maximum of 60000 refuses
// that command instead of shortening it.
std::chrono::milliseconds dunmereCommandLifetime(const std::optional<dunmereFolderCommand>& command, std::chrono::system_clock::time_point received, std::chrono::milliseconds maximum) {
  if (!command) return std::chrono::milliseconds(0);
  if (command->serverTime < 0) return std::chrono::milliseconds(0);
  const std::int64_t base = command->serverTime != 0 ? command->serverTime : std::chrono::duration_cast<std::chrono::milliseconds>(received.time_since_epoch()).count();
  if (command->expires <= base) return std::chrono::milliseconds(0);
  // Both are at most 2^63-1 and expires > base >= 0 here, so the span cannot overflow.
  const std::chrono::milliseconds span(command->expires - base);
  if (span > maximum) return std::chrono::milliseconds(0);
  return span;
}

void reportDunmereAction(std::stop_token stop, const std::string& requestId, const std::string& phase, const std::optional<base::Json>& extra) {
  if (requestId.empty()) return;
  auto c = readConfig();
  if (!c) return;
  base::Json body = extra && extra->is_object() ? *extra : base::Json::object();
  // Set after the copy of `extra`, so members of the same name there cannot replace the id or
  // phase.
  body["requestId"] = requestId;
  body["phase"] = phase;
  (void)post(std::move(stop), serviceClient(), c->Server, kDunmereActionsPath, c->HostToken, body);
}

}  // namespace tarnwick::host
