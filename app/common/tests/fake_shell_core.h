/*
 * Stands in for the shell core with plain maps, flags and lists that a test fills in before it
 * drives the shell code. String lookups yield an empty string for a missing key, and setters write
 * to the same stores, so a later read sees the new value. Theme changes and HTTP requests are
 * recorded in public vectors and return a future that is already complete, so a test never waits
 * for them. HTTP results are scripted separately, as a queue that the status polls consume.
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
  std::map<std::string, std::string> peerOptions;  // "id|key"
  std::map<std::string, std::string> translations;  // key -> text; missing keys echo "T(key)"
  std::vector<std::string> fixed;
  bool customClient = false;
  std::string appName = "TarnwickTechnician";
  std::string printers;
  bool proxy = false;
  std::vector<std::string> changedThemes;
  std::vector<std::string> asked;  // option reads, in order

  struct HttpCall {
    std::string url, method;
    std::optional<std::string> body;
    std::string header;
  };
  std::vector<HttpCall> httpCalls;
  // Answers of mainGetHttpStatus in turn; the last one repeats.
  std::deque<std::optional<std::string>> httpStatuses;
  // Counts each poll, including those that find no scripted answer.
  int statusPolls = 0;

  std::string mainGetOption(const std::string& key) override {
    asked.push_back(key);
    return get(options, key);
  }
  void mainSetOption(const std::string& key, const std::string& value) override { options[key] = value; }
  std::string mainGetLocalOption(const std::string& key) override { return get(localOptions, key); }
  void mainSetLocalOption(const std::string& key, const std::string& value) override { localOptions[key] = value; }
  bool mainIsOptionFixed(const std::string& key) override {
    for (const auto& f : fixed) {
      if (f == key) return true;
    }
    return false;
  }
  std::string mainGetBuildinOption(const std::string& key) override { return get(buildinOptions, key); }
  // Joins id and key with a bar, so id "7" and key "view" read the entry "7|view".
  std::string mainGetPeerOptionSync(const std::string& id, const std::string& key) override {
    return get(peerOptions, id + "|" + key);
  }
  std::string mainGetCommon(const std::string& key) override {
    asked.push_back("common:" + key);
    return get(common, key);
  }
  bool isCustomClient() override { return customClient; }
  std::string mainGetAppNameSync() override { return appName; }
  // The second argument is ignored: the same name gives the same text whatever is passed there.
  std::string translate(const std::string& name, const std::string&) override {
    const auto it = translations.find(name);
    return it == translations.end() ? "T(" + name + ")" : it->second;
  }
  // The result is the length of the text, so "1.2.3" and "9.9.9" both give 5.
  std::int64_t versionToNumber(const std::string& v) override { return static_cast<std::int64_t>(v.size()); }
  std::string mainGetPrinterNames() override { return printers; }
  Future<Unit> mainChangeTheme(const std::string& dark) override {
    changedThemes.push_back(dark);
    return done();
  }
  Future<Unit> mainCheckMouseTime() override { return done(); }
  double mouseTime = 0;
  double mainGetMouseTime() override { return mouseTime; }
  bool mainGetProxyStatus() override { return proxy; }
  Future<Unit> mainHttpRequest(const std::string& url, const std::string& method,
                               const std::optional<std::string>& body, const std::string& header) override {
    httpCalls.push_back({url, method, body, header});
    return done();
  }
  // An answer is dropped only while another follows it: with {nullopt, "ok"} the first poll gives
  // nullopt and each later one "ok". The URL is ignored, so all requests share one queue.
  std::optional<std::string> mainGetHttpStatus(const std::string&) override {
    ++statusPolls;
    if (httpStatuses.empty()) return std::nullopt;
    // Copied before the pop, which destroys the element that front() refers to.
    auto v = httpStatuses.front();
    if (httpStatuses.size() > 1) httpStatuses.pop_front();
    return v;
  }

 private:
  // A missing key and a stored empty string look the same to the caller. Looking up with find
  // leaves the store unchanged.
  static std::string get(const std::map<std::string, std::string>& m, const std::string& k) {
    const auto it = m.find(k);
    return it == m.end() ? std::string() : it->second;
  }
  static Future<Unit> done() {
    Completer<Unit> c;
    c.complete(Unit{});
    return c.future();
  }
};

}  // namespace tarnwick::app::testing
