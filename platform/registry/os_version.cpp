#include "platform/registry/os_version.h"

#include <charconv>
#include <cstring>
#include <optional>
#include <string>

#include "platform/registry/registry.h"

namespace tarnwick::platform::registry {
namespace {

constexpr const char* kCurrentVersion = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr OsVersion kStandIn{10, 0, 19045, ProductType::Workstation};

std::optional<std::uint32_t> dword(const Key& key, const char* name) {
  auto v = key.value(name, 4);
  if (!v || v->kind != kDword || v->bytes.size() != 4) return std::nullopt;
  std::uint32_t n = 0;
  // The bytes are little-endian, so the last is taken first: 0A 00 00 00 gives 10.
  for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(v->bytes[static_cast<std::size_t>(i)]);
  return n;
}

// A string value of ASCII characters (the only kind these values hold).
std::optional<std::string> text(const Key& key, const char* name) {
  auto v = key.value(name, 256);
  if (!v || (v->kind != kString && v->kind != kExpandString) || v->bytes.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i + 1 < v->bytes.size(); i += 2) {
    const auto lo = static_cast<unsigned char>(v->bytes[i]);
    const auto hi = static_cast<unsigned char>(v->bytes[i + 1]);
    // A character outside ASCII rejects the whole value rather than being dropped.
    if (hi != 0 || lo >= 0x80) return std::nullopt;
    if (lo == 0) break;
    out.push_back(static_cast<char>(lo));
  }
  return out;
}

}  // namespace

OsVersion osVersion() {
  auto key = Key::openLocalMachine(View::Bits64, kCurrentVersion);
  if (!key) return kStandIn;
  OsVersion out;
  auto major = dword(*key, "CurrentMajorVersionNumber");
  auto minor = dword(*key, "CurrentMinorVersionNumber");
  auto build = text(*key, "CurrentBuildNumber");
  if (!major || !minor || !build) return {};
  out.major = *major;
  out.minor = *minor;
  auto [end, ec] = std::from_chars(build->data(), build->data() + build->size(), out.build);
  // The whole text must be a number: "19045" passes, "19045a" does not.
  if (ec != std::errc() || end != build->data() + build->size()) return {};
  // This value is optional; without it the product stays Workstation.
  if (auto type = text(*key, "InstallationType"); type && type->starts_with("Server")) out.product = ProductType::Server;
  return out;
}

}  // namespace tarnwick::platform::registry
