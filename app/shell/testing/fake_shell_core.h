/*
 * Implements the ShellCore interface on public maps and members that a test fills in beforehand
 * and inspects afterwards. Reads look a key up with get(), then pass the value through answer(),
 * which replaces it with kFailure when the call's name is in failing. Option and theme writes
 * consult writeError first, so a refused write leaves the stores as they were. The two switches
 * are separate: failing has no effect on those writes, and writeError has none on reads. HTTP
 * requests are recorded in httpCalls, while their answers come from the httpStatuses script and
 * are not tied to a particular request.
 */
#pragma once
// An in-memory core for the shell's tests: option stores, scripted answers, and a
// record of what was asked.
#include <algorithm>
#include <deque>
#include <set>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/shell_core.h"

namespace tarnwick::app::testing {

class FakeShellCore : public ShellCore {
 public:
  std::map<std::string, std::string> options, localOptions, buildinOptions, common;
  std::map<std::string, std::string> peerOptions;   // "id|key"
  std::map<std::string, std::string> translations;  // missing keys come back as "T(key)"
  std::vector<std::string> fixed;
  bool customClient = false;
  std::string appName = "TarnwickTechnician";
  std::string printers;
  bool proxy = false;
  double mouseTime = 0;
  std::vector<std::string> changedThemes;
  // Filled by mainGetOption and mainGetCommon, the latter with a "common:" prefix. The synchronous
  // reads leave no entry.
  std::vector<std::string> asked;  // option and common reads, in order

  struct HttpCall {
    std::string url, method;
    std::optional<std::string> body;
    std::string header;
  };
  std::vector<HttpCall> httpCalls;
  // Answers of mainGetHttpStatus in turn; the last one repeats.
  std::deque<std::optional<std::string>> httpStatuses;
  // Counts a poll before its outcome is decided, so failed and unscripted polls are included.
  int statusPolls = 0;

  // Calls named here fail with kFailure instead of answering.
  std::set<std::string> failing;
  static constexpr const char* kFailure = "EXECUTE_SYNC: the core is unavailable";

  QCoro::Task<CoreResult<std::string>> mainGetOption(const std::string& key) override {
    // Recorded before the answer is worked out, so a read that fails is listed too.
    asked.push_back(key);
    co_return answer("mainGetOption", get(options, key));
  }
  CoreResult<std::string> mainGetOptionSync(const std::string& key) override {
    return answer("mainGetOptionSync", get(options, key));
  }
  // When set, every write fails with this text and stores nothing.
  std::optional<std::string> writeError;
  QCoro::Task<CoreWritten> mainSetOption(const std::string& key, const std::string& value) override {
    // Must come before the assignment: a refused write has to leave the old value readable.
    if (writeError) co_return std::unexpected(*writeError);
    options[key] = value;
    co_return CoreWritten{};
  }
  CoreResult<std::string> mainGetLocalOption(const std::string& key) override {
    return answer("mainGetLocalOption", get(localOptions, key));
  }
  QCoro::Task<CoreWritten> mainSetLocalOption(const std::string& key, const std::string& value) override {
    if (writeError) co_return std::unexpected(*writeError);
    localOptions[key] = value;
    co_return CoreWritten{};
  }
  CoreResult<bool> mainIsOptionFixed(const std::string& key) override {
    return answer("mainIsOptionFixed", std::find(fixed.begin(), fixed.end(), key) != fixed.end());
  }
  CoreResult<std::string> mainGetBuildinOption(const std::string& key) override {
    return answer("mainGetBuildinOption", get(buildinOptions, key));
  }
  CoreResult<std::string> mainGetPeerOptionSync(const std::string& id, const std::string& key) override {
    // The id and key are joined the same way as in the setter, so option "k" of peer "123" sits
    // under "123|k" in the one flat map.
    return answer("mainGetPeerOptionSync", get(peerOptions, id + "|" + key));
  }
  CoreResult<bool> mainSetPeerOptionSync(const std::string& id, const std::string& key, const std::string& value) override {
    if (writeError) return std::unexpected(*writeError);
    peerOptions[id + "|" + key] = value;
    ++peerOptionWrites;
    return true;
  }
  // Counts accepted writes; one refused through writeError returns before the increment.
  int peerOptionWrites = 0;
  QCoro::Task<CoreResult<std::string>> mainGetCommon(const std::string& key) override {
    asked.push_back("common:" + key);
    co_return answer("mainGetCommon", get(common, key));
  }
  CoreResult<bool> isCustomClient() override { return answer("isCustomClient", customClient); }
  CoreResult<std::string> mainGetAppNameSync() override { return answer("mainGetAppNameSync", appName); }
  // The second argument is ignored. The T(...) wrapper lets a test tell translated text from text
  // that was passed straight through.
  CoreResult<std::string> translate(const std::string& name, const std::string&) override {
    const auto it = translations.find(name);
    return answer("translate", it == translations.end() ? "T(" + name + ")" : it->second);
  }
  // The number is just the length of the text: "1.2.3" gives 5 and "1.2" gives 3. Two versions of
  // equal length therefore compare as equal, whatever their digits.
  CoreResult<std::int64_t> versionToNumber(const std::string& v) override {
    return answer("versionToNumber", static_cast<std::int64_t>(v.size()));
  }
  CoreResult<std::string> mainGetPrinterNames() override { return answer("mainGetPrinterNames", printers); }
  QCoro::Task<CoreWritten> mainChangeTheme(const std::string& dark) override {
    if (writeError) co_return std::unexpected(*writeError);
    changedThemes.push_back(dark);
    co_return CoreWritten{};
  }
  // Holds a whole result, so a test makes this call fail by storing an error here; putting its
  // name in failing does nothing.
  CoreResult<bool> presetPassword = false;
  QCoro::Task<CoreResult<bool>> isPresetPassword() override { co_return presetPassword; }
  QCoro::Task<CoreWritten> mainCheckMouseTime() override {
    if (failing.contains("mainCheckMouseTime")) co_return std::unexpected(std::string(kFailure));
    co_return CoreWritten{};
  }
  QCoro::Task<CoreResult<double>> mainGetMouseTime() override { co_return answer("mainGetMouseTime", mouseTime); }
  QCoro::Task<CoreResult<bool>> mainGetProxyStatus() override { co_return answer("mainGetProxyStatus", proxy); }
  QCoro::Task<CoreWritten> mainHttpRequest(const std::string& url, const std::string& method,
                                           const std::optional<std::string>& body, const std::string& header) override {
    if (failing.contains("mainHttpRequest")) co_return std::unexpected(std::string(kFailure));
    httpCalls.push_back({url, method, body, header});
    co_return CoreWritten{};
  }
  QCoro::Task<CoreResult<std::optional<std::string>>> mainGetHttpStatus(const std::string&) override {
    ++statusPolls;
    if (failing.contains("mainGetHttpStatus")) co_return std::unexpected(std::string(kFailure));
    // An empty script is a successful answer that holds no status, which callers can tell apart
    // from a failure.
    if (httpStatuses.empty()) co_return std::optional<std::string>();
    auto v = httpStatuses.front();
    // The last entry is never popped. With a script of a, b the polls return a, b, b and so on.
    if (httpStatuses.size() > 1) httpStatuses.pop_front();
    co_return v;
  }

 private:
  // The call text has to match the entry in failing exactly. The value is already computed when
  // this runs, so side effects such as the asked record happen even for a failing call.
  template <class T>
  CoreResult<T> answer(const char* call, T value) const {
    if (failing.contains(call)) return std::unexpected(std::string(kFailure));
    return value;
  }
  // An unset key and a key stored as "" look the same to the caller. Using find keeps a read from
  // adding an entry to the map.
  static std::string get(const std::map<std::string, std::string>& m, const std::string& k) {
    const auto it = m.find(k);
    return it == m.end() ? std::string() : it->second;
  }
};

}  // namespace tarnwick::app::testing
