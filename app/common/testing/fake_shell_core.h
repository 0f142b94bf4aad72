/*
 * Answers the core's calls from plain public maps and fields that a test fills in beforehand and
 * inspects afterwards. Its coroutines complete without waiting, so a test needs no event loop for
 * the core itself. Reads of a missing key give empty text, as an unwritten option does. Writes
 * land in the same maps that the reads use, so a value set through the interface can be read back.
 */
#pragma once
// An in-memory core for the shell's tests: option stores, scripted answers, and a
// record of what was asked.
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/common/shell_core.h"

namespace tarnwick::app::testing {

class FakeShellCore : public ShellCore {
 public:
  std::map<std::string, std::string> options, localOptions, buildinOptions, common;
  std::map<std::string, std::string> peerOptions;   // "id|key"
  std::map<std::string, std::string> translations;  // missing keys come back as "T(key)"
  std::vector<std::string> fixed;
  // ShellContext keeps the first answer, so set this before the context asks for it.
  bool customClient = false;
  std::string appName = "TarnwickTechnician";
  // Expected as JSON list text by getPrinterNames; left empty, it means no printers.
  std::string printers;
  bool proxy = false;
  // At 0 the last input lies far more than 120 ms back, so shouldBeBlocked clears its flag.
  double mouseTime = 0;
  std::vector<std::string> changedThemes;
  std::vector<std::string> asked;  // option and common reads, in order

  struct HttpCall {
    std::string url, method;
    std::optional<std::string> body;
    std::string header;
  };
  std::vector<HttpCall> httpCalls;
  // Answers of mainGetHttpStatus in turn; the last one repeats.
  std::deque<std::optional<std::string>> httpStatuses;
  int statusPolls = 0;

  // Leaves a trace in `asked`, which the synchronous and local reads do not.
  QCoro::Task<std::string> mainGetOption(const std::string& key) override {
    asked.push_back(key);
    co_return get(options, key);
  }
  std::string mainGetOptionSync(const std::string& key) override { return get(options, key); }
  // When set, every write fails with this text and stores nothing.
  std::optional<std::string> writeError;
  QCoro::Task<CoreWritten> mainSetOption(const std::string& key, const std::string& value) override {
    // The check comes before the store, so a failed write leaves the old value in place.
    if (writeError) co_return std::unexpected(*writeError);
    options[key] = value;
    co_return CoreWritten{};
  }
  std::string mainGetLocalOption(const std::string& key) override { return get(localOptions, key); }
  QCoro::Task<CoreWritten> mainSetLocalOption(const std::string& key, const std::string& value) override {
    if (writeError) co_return std::unexpected(*writeError);
    localOptions[key] = value;
    co_return CoreWritten{};
  }
  bool mainIsOptionFixed(const std::string& key) override {
    for (const auto& f : fixed) {
      if (f == key) return true;
    }
    return false;
  }
  std::string mainGetBuildinOption(const std::string& key) override { return get(buildinOptions, key); }
  std::string mainGetPeerOptionSync(const std::string& id, const std::string& key) override {
    // Peer "7" with key "allow-wayland-keyboard" is looked up as "7|allow-wayland-keyboard".
    return get(peerOptions, id + "|" + key);
  }
  QCoro::Task<std::string> mainGetCommon(const std::string& key) override {
    // The prefix keeps a common read apart from an option read of the same key.
    asked.push_back("common:" + key);
    co_return get(common, key);
  }
  bool isCustomClient() override { return customClient; }
  std::string mainGetAppNameSync() override { return appName; }
  std::string translate(const std::string& name, const std::string&) override {
    const auto it = translations.find(name);
    // The "T(...)" mark shows a test that a text went through translation: "OK" is shown as
    // "T(OK)".
    return it == translations.end() ? "T(" + name + ")" : it->second;
  }
  // The number is the text's length, so "1.10" gives 4 and ranks above "1.9" with 3, while "1.9"
  // and "2.0" are equal.
  std::int64_t versionToNumber(const std::string& v) override { return static_cast<std::int64_t>(v.size()); }
  std::string mainGetPrinterNames() override { return printers; }
  QCoro::Task<CoreWritten> mainChangeTheme(const std::string& dark) override {
    if (writeError) co_return std::unexpected(*writeError);
    changedThemes.push_back(dark);
    co_return CoreWritten{};
  }
  // Can also hold an error text, to play a failed query.
  std::expected<bool, std::string> presetPassword = false;
  QCoro::Task<std::expected<bool, std::string>> isPresetPassword() override { co_return presetPassword; }
  QCoro::Task<void> mainCheckMouseTime() override { co_return; }
  QCoro::Task<double> mainGetMouseTime() override { co_return mouseTime; }
  QCoro::Task<bool> mainGetProxyStatus() override { co_return proxy; }
  QCoro::Task<void> mainHttpRequest(const std::string& url, const std::string& method,
                                    const std::optional<std::string>& body, const std::string& header) override {
    httpCalls.push_back({url, method, body, header});
    co_return;
  }
  QCoro::Task<std::optional<std::string>> mainGetHttpStatus(const std::string&) override {
    // Counts a poll even when no answer was scripted.
    ++statusPolls;
    if (httpStatuses.empty()) co_return std::nullopt;
    auto v = httpStatuses.front();
    // The last answer stays in the queue, so with {none, "200"} the first poll gives none and
    // later ones "200".
    if (httpStatuses.size() > 1) httpStatuses.pop_front();
    co_return v;
  }

 private:
  static std::string get(const std::map<std::string, std::string>& m, const std::string& k) {
    // find is used because operator[] would add the missing key to the store.
    const auto it = m.find(k);
    return it == m.end() ? std::string() : it->second;
  }
};

}  // namespace tarnwick::app::testing
