/*
 * Writes search tasks as short JSON records and reads them back, keeps a first-in, first-out queue
 * of tasks within a byte limit, and folds several failures into one. Decoding first tries a strict
 * reader for the exact shape that encodeDiscoveryTask writes. When that declines, the full JSON
 * parser starts again from the whole text, so the quick path never decides that a record is bad.
 */
#include "host/dunmere/discovery/discovery_queue.h"

#include <charconv>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/json/json_text.h"

namespace tarnwick::dunmere {

using base::appendJsonString;
using platform::fs::fail;
using platform::fs::FailureKind;

const Failure& errDiscoveryResource() {
  static const Failure f("discovery resource limit");
  return f;
}

std::string encodeDiscoveryTask(const discoveryTask& task) {
  // A task might read {"scope":2,"relative":"Data","match":0}. The quick reader compares this text
  // literally, so a change to key order or spacing here sends every record to the slow path.
  std::string out = "{\"scope\":" + std::to_string(task.Scope) + ",\"relative\":";
  appendJsonString(out, task.Relative);
  out += ",\"match\":" + std::to_string(task.Match) + "}";
  return out;
}

namespace {

// A whole number as JSON writes it (no leading zeros, no plus sign) that fits 64 bits.
bool readTaskNumber(std::string_view& rest, std::int64_t& out) {
  const char* begin = rest.data();
  const char* end = begin + rest.size();
  const char* digits = begin != end && *begin == '-' ? begin + 1 : begin;
  if (digits == end || *digits < '0' || *digits > '9') return false;
  // A lone 0 passes, while 07 and -07 do not.
  if (*digits == '0' && digits + 1 != end && digits[1] >= '0' && digits[1] <= '9') return false;
  auto [p, ec] = std::from_chars(begin, end, out);
  // A number too big for 64 bits is declined, and so is 1.5, where from_chars would stop after the
  // 1 and report success.
  if (ec != std::errc{} || (p != end && (*p == '.' || *p == 'e' || *p == 'E'))) return false;
  rest.remove_prefix(static_cast<std::size_t>(p - begin));
  return true;
}

bool takeTaskText(std::string_view& rest, std::string_view text) {
  if (!rest.starts_with(text)) return false;
  rest.remove_prefix(text.size());
  return true;
}

// A record exactly as encodeDiscoveryTask writes one whose path is plain ASCII with no
// escape but those of a backslash or a quote (nearly every folder); anything else goes to
// the full JSON reader.
std::optional<discoveryTask> plainDiscoveryTask(std::string_view rest) {
  discoveryTask task;
  if (!takeTaskText(rest, "{\"scope\":") || !readTaskNumber(rest, task.Scope) || !takeTaskText(rest, ",\"relative\":\""))
    return std::nullopt;
  task.Relative.reserve(rest.size());
  std::size_t n = 0;
  for (; n < rest.size() && rest[n] != '"'; ++n) {
    auto c = static_cast<unsigned char>(rest[n]);
    if (c == '\\') {
      if (++n == rest.size() || (rest[n] != '\\' && rest[n] != '"')) return std::nullopt;
      c = static_cast<unsigned char>(rest[n]);
    } else if (c < 0x20 || c >= 0x80) {
      return std::nullopt;
    }
    task.Relative.push_back(static_cast<char>(c));
  }
  if (n == rest.size()) return std::nullopt;
  rest.remove_prefix(n + 1);
  if (!takeTaskText(rest, ",\"match\":") || !readTaskNumber(rest, task.Match) || rest != "}") return std::nullopt;
  return task;
}

}  // namespace

Result<discoveryTask> decodeDiscoveryTask(std::string_view json) {
  if (auto plain = plainDiscoveryTask(json)) return std::move(*plain);
  // With exceptions off, bad text gives a discarded value, which the next line tests.
  auto value = nlohmann::json::parse(json, nullptr, false);
  if (value.is_discarded() || !value.is_object() || value.size() != 3)
    return fail(Failure("discovery record does not decode"));
  auto scope = value.find("scope");
  auto relative = value.find("relative");
  auto match = value.find("match");
  // The integer test matters because get would quietly cut 1.5 down to 1.
  if (scope == value.end() || relative == value.end() || match == value.end() || !scope->is_number_integer() ||
      !match->is_number_integer() || !relative->is_string())
    return fail(Failure("discovery record does not decode"));
  discoveryTask task;
  task.Scope = scope->get<std::int64_t>();
  task.Relative = relative->get<std::string>();
  task.Match = match->get<std::int64_t>();
  return task;
}

Status memoryDiscoveryQueue::Push(const discoveryTask& task) {
  // A task is charged its path length plus 32, so "Data" costs 36. A push that lands exactly on
  // the limit is accepted.
  const std::int64_t charge = static_cast<std::int64_t>(task.Relative.size()) + 32;
  if (size + charge > discoveryQueueBytes) return fail(errDiscoveryResource());
  tasks.push_back(task);
  size += charge;
  return {};
}

Result<PoppedTask> memoryDiscoveryQueue::Pop() {
  if (tasks.empty()) return PoppedTask{};
  PoppedTask out{std::move(tasks.front()), true};
  tasks.pop_front();
  // Measured on the moved-out task, since the queue's own element is gone by now. The sum must
  // match the charge in Push, or size drifts.
  size -= static_cast<std::int64_t>(out.task.Relative.size()) + 32;
  return out;
}

Status memoryDiscoveryQueue::Close() {
  tasks.clear();
  size = 0;
  return {};
}

// The list must not be empty, as its first element is read unchecked. A single failure comes back
// unchanged; with more, the later ones add only their message text, one per line.
Failure joinFailures(const std::vector<Failure>& failures) {
  if (failures.size() == 1) return failures.front();
  std::string rest;
  for (std::size_t i = 1; i < failures.size(); ++i) rest += "\n" + failures[i].message();
  return Failure::wrap("%w" + rest, failures.front());
}

}  // namespace tarnwick::dunmere
