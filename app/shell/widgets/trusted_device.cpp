/*
 * Reads the core's list of trusted devices, sorts it and works out how long a device's trust still
 * runs. get fetches the JSON and passes it to parse; both log a failure and return what they have,
 * so a caller sees a shorter or empty list and not an error. hwidsJson goes the other way and
 * writes hwids out as byte arrays.
 */
#include "app/shell/widgets/trusted_device.h"

#include <algorithm>
#include <cmath>

#include "app/shell/dialog_core.h"
#include "app/shell/shell_context.h"
#include "base/json/json_numbers.h"
#include "base/json/strict_json.h"

namespace tarnwick::app {

namespace {
constexpr std::int64_t kTrustMs = 7776000000;  // 90 days
constexpr std::size_t kMaxDevices = 10000;
}  // namespace

std::vector<TrustedDevice> TrustedDevice::parse(ShellContext& ctx, const std::string& json) {
  std::vector<TrustedDevice> devices;
  if (json.empty()) return devices;
  base::StrictJsonOptions o;
  o.requireObject = false;
  auto parsed = base::parseStrict(json, o);
  if (!parsed || !parsed->is_array()) {
    ctx.log("Failed to read the trusted devices: " + (parsed ? std::string("not a list") : parsed.error().message));
    return devices;
  }
  for (const auto& item : *parsed) {
    if (devices.size() >= kMaxDevices) break;
    try {
      // Filled here and added only once all its fields are read, so a failing entry leaves nothing
      // half-filled behind: a good, a bad and a good entry give one device.
      TrustedDevice d;
      for (const auto& b : item.at("hwid")) {
        if (!b.is_number()) throw std::invalid_argument("hwid byte is not a number");
        const auto v = base::truncatedInteger(b);
        if (!v || *v < 0 || *v > 255) throw std::out_of_range("hwid byte out of range");
        d.hwid.push_back(static_cast<std::uint8_t>(*v));
      }
      const auto& time = item.at("time");
      if (!time.is_number()) throw std::invalid_argument("time is not a number");
      const auto t = base::truncatedInteger(time);
      if (!t) throw std::out_of_range("time out of range");
      d.time = *t;
      d.id = item.at("id").get<std::string>();
      d.name = item.at("name").get<std::string>();
      d.platform = item.at("platform").get<std::string>();
      devices.push_back(std::move(d));
    } catch (const std::exception& e) {
      ctx.log(std::string("Failed to read a trusted device: ") + e.what());
      break;
    }
  }
  return devices;
}

// ctx is held by reference across the co_await, so it must outlive the task.
QCoro::Task<std::vector<TrustedDevice>> TrustedDevice::get(ShellContext& ctx) {
  std::vector<TrustedDevice> devices;
  if (!ctx.dialogCore) co_return devices;
  auto json = co_await ctx.dialogCore->mainGetTrustedDevices();
  if (!json) {
    ctx.log("Failed to get the trusted devices: " + json.error());
    co_return devices;
  }
  devices = parse(ctx, *json);
  // Devices with equal times keep the order the core gave them.
  std::stable_sort(devices.begin(), devices.end(), [](const auto& a, const auto& b) { return a.time > b.time; });
  co_return devices;
}

std::string TrustedDevice::daysRemaining(std::int64_t nowMs) const {
  const std::int64_t left = time + kTrustMs - nowMs;
  if (left <= 0) return "0";
  // Rounds to the nearest day: just after trusting it gives 90, with 36 hours left 2, and with 11
  // hours left 0.
  return std::to_string(static_cast<std::int64_t>(std::llround(static_cast<double>(left) / 86400000.0)));
}

std::string hwidsJson(const std::vector<std::vector<std::uint8_t>>& hwids) {
  base::Json list = base::Json::array();
  for (const auto& h : hwids) {
    base::Json bytes = base::Json::array();
    for (auto b : h) bytes.push_back(static_cast<int>(b));
    list.push_back(bytes);
  }
  return list.dump();
}

}  // namespace tarnwick::app
