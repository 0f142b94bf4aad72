/*
 * Turns stored option texts into truth values and back, and gathers small helpers around the core
 * reached through ShellContext. Reads go through option2bool and writes through bool2option; the
 * two must classify a key alike, or a value would read back as its opposite. The coroutines keep
 * `ctx` by reference across their waits, so the context has to outlive them. Translation, the
 * remote-control block checks and the printer list use the same core.
 */
#include "app/common.h"

#include <nlohmann/json.hpp>

#include "base/json/strict_json.h"

namespace tarnwick::app {

namespace {

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Keys that are on only when explicitly "Y".
bool isYesOnlyKey(const std::string& key) {
  return startsWith(key, "allow-") || key == "stop-service" || key == "direct-server" ||
         key == "force-always-relay";
}

// Adjacent separators give empty parts and a text without one comes back whole. `sep` must not be
// empty, or `start` would not advance and the loop would not end.
std::vector<std::string> splitOn(const std::string& text, const std::string& sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const auto pos = text.find(sep, start);
    if (pos == std::string::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, pos - start));
    start = pos + sep.size();
  }
}

}  // namespace

bool option2bool(const std::string& key, const std::string& value) {
  // Empty text counts as on here and in the last branch, so an option that was not written is on
  // unless its key is yes-only.
  if (startsWith(key, "enable-")) return value != "N";
  if (isYesOnlyKey(key)) return value == "Y";
  return value != "N";
}

std::string bool2option(ShellContext& ctx, const std::string& key, bool value) {
  // The three excluded keys fall through to the last line and are stored as a literal "Y" or "N".
  // For another "enable-" key, true becomes empty text in the ordinary build, which option2bool
  // reads as on.
  if (startsWith(key, "enable-") && key != "enable-udp-punch" && key != "enable-ipv6-punch" &&
      key != "enable-webrtc") {
    return value ? defaultOptionYes(ctx) : "N";
  }
  if (isYesOnlyKey(key)) return value ? "Y" : defaultOptionNo(ctx);
  return value ? "Y" : "N";
}

// Empty text means off just for the yes-only keys; on a plain key it would read as on, so
// bool2option writes a literal "N" there.
std::string defaultOptionNo(ShellContext& ctx) { return ctx.isCustomClient() ? "N" : ""; }
std::string defaultOptionYes(ShellContext& ctx) { return ctx.isCustomClient() ? "Y" : ""; }
std::string defaultOptionLang(ShellContext& ctx) { return ctx.isCustomClient() ? "default" : ""; }
std::string defaultOptionTheme(ShellContext& ctx) { return ctx.isCustomClient() ? "system" : ""; }
std::string defaultOptionWhitelist(ShellContext& ctx) { return ctx.isCustomClient() ? "," : ""; }
std::string defaultOptionApproveMode(ShellContext& ctx) {
  return ctx.isCustomClient() ? "password-click" : "";
}
std::string defaultOptionAccessMode(ShellContext& ctx) { return ctx.isCustomClient() ? "custom" : ""; }

// `key` is taken by value because it is needed again after the wait: the coroutine frame holds its
// own copy, while a reference could dangle.
QCoro::Task<bool> mainGetBoolOption(ShellContext& ctx, std::string key) {
  const auto value = co_await ctx.core().mainGetOption(key);
  co_return option2bool(key, value);
}
bool mainGetBoolOptionSync(ShellContext& ctx, const std::string& key) {
  return option2bool(key, ctx.core().mainGetOptionSync(key));
}
QCoro::Task<CoreWritten> mainSetBoolOption(ShellContext& ctx, std::string key, bool value) {
  // The temporary text lives until the whole co_await expression ends, so the core may take it by
  // reference.
  co_return co_await ctx.core().mainSetOption(key, bool2option(ctx, key, value));
}
bool mainGetLocalBoolOptionSync(ShellContext& ctx, const std::string& key) {
  return option2bool(key, ctx.core().mainGetLocalOption(key));
}
QCoro::Task<CoreWritten> mainSetLocalBoolOption(ShellContext& ctx, std::string key, bool value) {
  co_return co_await ctx.core().mainSetLocalOption(key, bool2option(ctx, key, value));
}
bool isOptionFixed(ShellContext& ctx, const std::string& key) { return ctx.core().mainIsOptionFixed(key); }

bool mainGetPeerBoolOptionSync(ShellContext& ctx, const std::string& peerId) {
  static constexpr const char* kKey = "allow-wayland-keyboard";
  return option2bool(kKey, ctx.core().mainGetPeerOptionSync(peerId, kKey));
}

std::string translate(ShellContext& ctx, const std::string& text) {
  if (startsWith(text, "Failed to") && text.find(": ") != std::string::npos) {
    std::string out;
    bool first = true;
    // The parts hold no ": " themselves, so the recursion is one level deep. "Failed to connect:
    // timeout" is looked up as "Failed to connect" and "timeout", then joined again.
    for (const auto& part : splitOn(text, ": ")) {
      if (!first) out += ": ";
      out += translate(ctx, part);
      first = false;
    }
    return out;
  }
  return ctx.core().translate(text, ctx.localeName());
}

QCoro::Task<bool> canBeBlocked(ShellContext& ctx) {
  const auto byPermissions = co_await ctx.core().mainGetCommon("is-remote-modify-enabled-by-control-permissions");
  if (byPermissions == "true") co_return false;
  if (byPermissions == "false") co_return true;
  // Reached when the permissions answer is neither "true" nor "false", such as empty text. With
  // any access mode but "full" or "view", an unwritten modification option reads as off, so
  // blocking is possible.
  const auto accessMode = co_await ctx.core().mainGetOption("access-mode");
  const auto allowModify = co_await ctx.core().mainGetOption("allow-remote-config-modification");
  if (accessMode == "full") co_return false;
  if (accessMode == "view") co_return true;
  co_return !option2bool("allow-remote-config-modification", allowModify);
}

QCoro::Task<void> shouldBeBlocked(ShellContext& ctx, std::shared_ptr<Reactive<bool>> flag,
                                  std::function<QCoro::Task<bool>()> check) {
  if (check && !(co_await check())) {
    flag->set(false);
    co_return;
  }
  // The reference time is taken before the core is asked, so the 120 ms wait does not count
  // against the mouse. With t = 10000, a mouse time of 9950 gives 50 and blocks, 9800 gives 200
  // and does not; input during the wait gives a negative difference and blocks.
  const auto t = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count());
  co_await ctx.core().mainCheckMouseTime();
  co_await ctx.timers().delay(std::chrono::milliseconds(120));
  const double m = co_await ctx.core().mainGetMouseTime();
  flag->set(t - m < 120);  // a NaN mouse time compares false: not blocked
}

std::int64_t versionCmp(ShellContext& ctx, const std::string& a, const std::string& b) {
  return ctx.core().versionToNumber(a) - ctx.core().versionToNumber(b);
}

std::vector<std::string> getPrinterNames(ShellContext& ctx) {
  const auto text = ctx.core().mainGetPrinterNames();
  if (text.empty()) return {};
  std::vector<std::string> names;
  const auto ownPrinter = ctx.appName() + " Printer";
  // Each failure is thrown so that it ends in the one log line below, and a list that cannot be
  // read gives no names at all.
  try {
    base::StrictJsonOptions options;
    options.requireObject = false;
    const auto list = base::parseStrict(text, options);
    if (!list) throw std::runtime_error(list.error());
    if (!list->is_array()) throw std::runtime_error("not a list");
    for (const auto& item : *list) {
      // An item that is not a string is kept as its JSON text, so the number 5 becomes "5".
      const auto name = item.is_string() ? item.get<std::string>() : item.dump();
      if (name != ownPrinter) names.push_back(name);
    }
  } catch (const std::exception& e) {
    ctx.log(std::string("failed to parse printer names, err: ") + e.what());
    return {};
  }
  return names;
}

}  // namespace tarnwick::app
