/*
 * Serves registry reads from a JSON file that is loaded whole when a key is opened.
 * openLocalMachine turns the file into two maps, one from lower-cased paths to values and one to
 * the original spelling, and gives the Key a shared pointer to them. subKeyNames and value then
 * work on that loaded state alone, so later changes to the file show only after another open. A
 * Key without a hive, as after close, answers both with an invalid-handle failure.
 */
#include "platform/registry/registry.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/fs/windows_paths.h"

namespace tarnwick::platform::registry {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string trimSeparators(std::string_view s) {
  while (!s.empty() && s.front() == '\\') s.remove_prefix(1);
  while (!s.empty() && s.back() == '\\') s.remove_suffix(1);
  return std::string(s);
}

// Gives a value's raw bytes; "hex" wins over "text" and "number" whatever the type. A form that
// does not fit the type gives no bytes.
std::string bytesOf(const nlohmann::json& v) {
  const auto type = v.value("type", 0u);
  if (v.contains("hex") && v["hex"].is_string()) {
    const std::string hex = v["hex"];
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
  }
  if ((type == kString || type == kExpandString) && v.contains("text") && v["text"].is_string()) {
    std::string out = utf16le(v["text"].get<std::string>());
    out.append(2, '\0');
    return out;
  }
  if ((type == kDword || type == kQword) && v.contains("number") && v["number"].is_number_integer()) {
    const auto n = v["number"].get<std::uint64_t>();
    std::string out;
    // Lowest byte first: 123456 is 0x1E240 and becomes 40 E2 01 00.
    for (int i = 0; i < (type == kDword ? 4 : 8); ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    return out;
  }
  return {};
}

}  // namespace

struct Key::hive {
  // Lower-cased key path -> (lower-cased value name -> value), and every key's original name.
  std::map<std::string, std::map<std::string, Value>> keys;
  // Filled together with keys, so a path found there can be looked up here too.
  std::map<std::string, std::string> names;
};

std::string utf16le(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    std::uint32_t cp = c;
    std::size_t len = 1;
    if (c >= 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else if (c >= 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xC0) {
      len = 2;
      cp = c & 0x1F;
    }
    // Each continuation byte adds six bits: C3 A9 starts with 3 and gives (3 << 6) | 0x29 = 0xE9.
    for (std::size_t k = 1; k < len && i + k < utf8.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += len;
    auto unit = [&out](std::uint32_t u) {
      out.push_back(static_cast<char>(u & 0xFF));
      out.push_back(static_cast<char>((u >> 8) & 0xFF));
    };
    // Code points past 16 bits need a surrogate pair: U+1F600 leaves 0xF600, which gives D83D and
    // DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

Result<Key> Key::openLocalMachine(View view, std::string_view path) {
  auto h = std::make_shared<hive>();
  std::ifstream in(fs::systemRoot() / "registry" / (view == View::Bits64 ? "HKLM64.json" : "HKLM32.json"), std::ios::binary);
  if (in) {
    const auto doc = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
    if (doc.is_object()) {
      for (const auto& [name, values] : doc.items()) {
        const std::string key = trimSeparators(name);
        // Every parent of a listed key exists too.
        for (std::size_t at = 0;; ++at) {
          // "SOFTWARE\Kantech\Server" is cut at 8, then at 16, then taken whole, which adds three
          // keys.
          at = key.find('\\', at);
          const std::string part = key.substr(0, at);
          h->keys[lower(part)];
          // emplace keeps the first spelling met when a path occurs again in another case.
          h->names.emplace(lower(part), part);
          if (at == std::string::npos) break;
        }
        if (!values.is_object()) continue;
        for (const auto& [valueName, v] : values.items())
          if (v.is_object()) h->keys[lower(key)][lower(valueName)] = Value{v.value("type", 0u), bytesOf(v)};
      }
    }
  }
  const std::string wanted = lower(trimSeparators(path));
  if (!h->keys.contains(wanted)) return fs::fail(Failure::fromWin32(kErrorFileNotFound));
  Key k;
  k.hive_ = std::move(h);
  k.path_ = wanted;
  return k;
}

Result<std::vector<std::string>> Key::subKeyNames(std::size_t max) const {
  if (!hive_) return fs::fail(Failure::fromWin32(6));  // ERROR_INVALID_HANDLE
  std::set<std::string> children;
  // The trailing separator keeps "SOFTWARE\Kan" from claiming "SOFTWARE\Kantech" as its child.
  const std::string prefix = path_ + "\\";
  for (const auto& [key, values] : hive_->keys) {
    if (!key.starts_with(prefix)) continue;
    const std::string rest = key.substr(prefix.size());
    // Deeper keys are skipped; their parent directly below this key has an entry of its own.
    if (rest.empty() || rest.find('\\') != std::string::npos) continue;
    children.insert(rest);
  }
  std::vector<std::string> out;
  for (const auto& child : children) {
    if (out.size() >= max) break;
    const auto original = hive_->names.at(prefix + child);
    out.push_back(original.substr(original.rfind('\\') + 1));
  }
  return out;
}

Result<Value> Key::value(std::string_view name, std::size_t bufferBytes) const {
  if (!hive_) return fs::fail(Failure::fromWin32(6));
  // at() finds the path because openLocalMachine hands out a key only after checking it, and the
  // hive is const from then on.
  const auto& values = hive_->keys.at(path_);
  auto it = values.find(lower(name));
  if (it == values.end()) return fs::fail(Failure::fromWin32(kErrorFileNotFound));
  // The size counts a string's terminator, so the buffer must have room for that too.
  if (it->second.bytes.size() > bufferBytes) return fs::fail(Failure::fromWin32(kErrorMoreData));
  return it->second;
}

// Drops this Key's share only; copies of it keep the hive alive and stay usable.
void Key::close() { hive_.reset(); }

}  // namespace tarnwick::platform::registry
