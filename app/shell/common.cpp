/*
 * Turns option texts into truth values and back, translates messages, and decides when a
 * controlling peer is kept from the settings. The option getters and setters share one pair of
 * conversions, so the key's name decides both how a text is read and what is written. Core
 * failures are handed back to the caller, except in translate, which falls back to the
 * untranslated text. The two blocking coroutines hold a lifetime token and test it after each wait
 * before they use the window's context again.
 */
#include "app/shell/common.h"

#include <nlohmann/json.hpp>

#include "base/json/strict_json.h"

namespace tarnwick::app {

namespace {

// Keys that are on only when explicitly "Y".
bool isYesOnlyKey(const std::string& key) {
  return key.starts_with("allow-") || key == "stop-service" || key == "direct-server" ||
         key == "force-always-relay";
}

// Keeps empty parts, so joining the result with the same separator gives the text back. The
// separator must not be empty: the search would then stop advancing.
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

// The key matters most for empty text, which reads as on for "enable-" keys and as off for the
// yes-only ones. An unknown key is on unless it says "N".
bool option2bool(const std::string& key, const std::string& value) {
  if (key.starts_with("enable-")) return value != "N";
  if (isYesOnlyKey(key)) return value == "Y";
  return value != "N";
}

std::string bool2option(ShellContext& ctx, const std::string& key, bool value) {
  // These three keys skip the default text and reach the last line, so switching them on stores an
  // explicit "Y" and not empty text.
  if (key.starts_with("enable-") && key != "enable-udp-punch" && key != "enable-ipv6-punch" &&
      key != "enable-webrtc") {
    return value ? defaultOptionYes(ctx) : "N";
  }
  // Whatever is written here reads back as the same value: off becomes "N" or empty, and
  // option2bool takes both as off for these keys.
  if (isYesOnlyKey(key)) return value ? "Y" : defaultOptionNo(ctx);
  return value ? "Y" : "N";
}

std::string defaultOptionNo(ShellContext& ctx) { return ctx.isCustomClient() ? "N" : ""; }
// For "enable-" keys both answers read back as on; they differ in whether the choice is stored
// explicitly.
std::string defaultOptionYes(ShellContext& ctx) { return ctx.isCustomClient() ? "Y" : ""; }
std::string defaultOptionLang(ShellContext& ctx) { return ctx.isCustomClient() ? "default" : ""; }
std::string defaultOptionTheme(ShellContext& ctx) { return ctx.isCustomClient() ? "system" : ""; }
std::string defaultOptionWhitelist(ShellContext& ctx) { return ctx.isCustomClient() ? "," : ""; }
std::string defaultOptionApproveMode(ShellContext& ctx) {
  return ctx.isCustomClient() ? "password-click" : "";
}
std::string defaultOptionAccessMode(ShellContext& ctx) { return ctx.isCustomClient() ? "custom" : ""; }

namespace {

CoreResult<bool> asBool(const std::string& key, const CoreResult<std::string>& value) {
  // A failed read stays an error, so that callers do not mistake it for an option that is off.
  if (!value) return std::unexpected(value.error());
  return option2bool(key, *value);
}

}  // namespace

// The key is taken by value because it is used again after the wait, when the caller's string may
// be gone.
QCoro::Task<CoreResult<bool>> mainGetBoolOption(ShellContext& ctx, std::string key) {
  co_return asBool(key, co_await ctx.core().mainGetOption(key));
}
CoreResult<bool> mainGetBoolOptionSync(ShellContext& ctx, const std::string& key) {
  return asBool(key, ctx.core().mainGetOptionSync(key));
}
QCoro::Task<CoreWritten> mainSetBoolOption(ShellContext& ctx, std::string key, bool value) {
  co_return co_await ctx.core().mainSetOption(key, bool2option(ctx, key, value));
}
CoreResult<bool> mainGetLocalBoolOptionSync(ShellContext& ctx, const std::string& key) {
  return asBool(key, ctx.core().mainGetLocalOption(key));
}
QCoro::Task<CoreWritten> mainSetLocalBoolOption(ShellContext& ctx, std::string key, bool value) {
  co_return co_await ctx.core().mainSetLocalOption(key, bool2option(ctx, key, value));
}
CoreResult<bool> isOptionFixed(ShellContext& ctx, const std::string& key) { return ctx.core().mainIsOptionFixed(key); }

CoreResult<bool> mainGetPeerBoolOptionSync(ShellContext& ctx, const std::string& peerId) {
  // One constant serves both the lookup and the conversion. The "allow-" prefix makes empty text
  // read as false.
  static constexpr const char* kKey = "allow-wayland-keyboard";
  return asBool(kKey, ctx.core().mainGetPeerOptionSync(peerId, kKey));
}

std::string translate(ShellContext& ctx, const std::string& text) {
  if (text.starts_with("Failed to") && text.find(": ") != std::string::npos) {
    std::string out;
    bool first = true;
    for (const auto& part : splitOn(text, ": ")) {
      if (!first) out += ": ";
      // The parts contain no ": " themselves, so the recursion goes one level deep. "Failed to
      // open: denied" is looked up as "Failed to open" and "denied", then joined again.
      out += translate(ctx, part);
      first = false;
    }
    return out;
  }
  auto translated = ctx.core().translate(text, ctx.localeName());
  if (translated) return std::move(*translated);
  // Without the core's translation the key itself is the most useful thing to show.
  ctx.log("translate failed: " + translated.error());
  return text;
}

QCoro::Task<CoreResult<bool>> canBeBlocked(ShellContext& ctx) {
  // The window may close while the core answers: its context is not touched after that.
  const LifetimeToken alive = ctx.lifetime();
  const std::string closed = "the window has closed";
  // Control permissions are asked first and settle the matter with "true" or "false"; with other
  // text the user's own options decide.
  const auto byPermissions = co_await ctx.core().mainGetCommon("is-remote-modify-enabled-by-control-permissions");
  if (alive.expired()) co_return std::unexpected(closed);
  if (!byPermissions) co_return std::unexpected(byPermissions.error());
  if (*byPermissions == "true") co_return false;
  if (*byPermissions == "false") co_return true;
  const auto accessMode = co_await ctx.core().mainGetOption("access-mode");
  if (alive.expired()) co_return std::unexpected(closed);
  if (!accessMode) co_return std::unexpected(accessMode.error());
  // Read before the access mode is judged, so a failure here is answered as an error even when the
  // mode is "full" or "view".
  const auto allowModify = co_await ctx.core().mainGetOption("allow-remote-config-modification");
  if (alive.expired()) co_return std::unexpected(closed);
  if (!allowModify) co_return std::unexpected(allowModify.error());
  if (*accessMode == "full") co_return false;
  if (*accessMode == "view") co_return true;
  // Other access modes leave it to this option, where anything but "Y" means blocked.
  co_return !option2bool("allow-remote-config-modification", *allowModify);
}

QCoro::Task<CoreWritten> shouldBeBlocked(ShellContext& ctx, std::shared_ptr<Reactive<bool>> flag,
                                         std::function<QCoro::Task<CoreResult<bool>>()> check) {
  // Each step after a wait first checks that the window's context is still there: the window
  // may close while the core answers.
  const LifetimeToken alive = ctx.lifetime();
  const auto gone = [&alive] { return alive.expired(); };
  if (check) {
    const auto checked = co_await check();
    // Leaves the flag untouched: a closed window says nothing about the mouse.
    if (gone()) co_return std::unexpected(std::string(kDelayCancelled));
    if (!checked) co_return std::unexpected(checked.error());
    if (!*checked) {
      // Nothing to block, so the flag is cleared without asking the core about the mouse, and this
      // counts as success.
      flag->set(false);
      co_return CoreWritten{};
    }
  }
  // Taken before the core is asked, so neither the request nor the wait below adds to the measured
  // age of the input.
  const auto t = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count());
  auto asked = co_await ctx.core().mainCheckMouseTime();
  if (gone()) co_return std::unexpected(std::string(kDelayCancelled));
  if (!asked) co_return asked;
  // The mouse time is fetched after this pause, which gives the check just requested time to take
  // effect.
  const auto waited = co_await ctx.timers().delay(std::chrono::milliseconds(120));
  if (gone() || !waited) co_return std::unexpected(std::string(kDelayCancelled));
  const auto m = co_await ctx.core().mainGetMouseTime();
  if (gone()) co_return std::unexpected(std::string(kDelayCancelled));
  if (!m) co_return std::unexpected(m.error());
  // With t = 1000, a mouse time of 950 gives 50 and blocks, while 800 gives 200 and does not.
  // Input later than t gives a negative difference and blocks too.
  flag->set(t - *m < 120);  // a NaN mouse time compares false: not blocked
  co_return CoreWritten{};
}

// Callers read the sign: negative when a is the lower version, zero when equal. If either version
// cannot be converted, that error is returned.
CoreResult<std::int64_t> versionCmp(ShellContext& ctx, const std::string& a, const std::string& b) {
  const auto x = ctx.core().versionToNumber(a);
  if (!x) return x;
  const auto y = ctx.core().versionToNumber(b);
  if (!y) return y;
  return *x - *y;
}

CoreResult<std::vector<std::string>> getPrinterNames(ShellContext& ctx) {
  const auto listed = ctx.core().mainGetPrinterNames();
  if (!listed) return std::unexpected(listed.error());
  const auto& text = *listed;
  // Empty text means no printers; it is not valid JSON and would otherwise be logged as a parse
  // failure.
  if (text.empty()) return {};
  std::vector<std::string> names;
  const auto ownPrinter = ctx.appName() + " Printer";
  try {
    base::StrictJsonOptions options;
    // The printer list is an array at the top level, which the object requirement would reject.
    options.requireObject = false;
    const auto list = base::parseStrict(text, options);
    // Thrown so that parse errors and a wrong top-level type end in the same handler below.
    if (!list) throw std::runtime_error(list.error().message);
    if (!list->is_array()) throw std::runtime_error("not a list");
    for (const auto& item : *list) {
      // An entry that is not a string is kept as its JSON text, so 5 becomes "5".
      const auto name = item.is_string() ? item.get<std::string>() : item.dump();
      if (name != ownPrinter) names.push_back(name);
    }
  } catch (const std::exception& e) {
    ctx.log(std::string("failed to parse printer names, err: ") + e.what());
    // An unreadable list counts as success with no names; an error goes back only when the core
    // call itself failed.
    return std::vector<std::string>{};
  }
  return names;
}

}  // namespace tarnwick::app
