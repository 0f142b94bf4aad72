#pragma once
// The update flow's core for tests: a verification answer that can be held back, progress
// answers in turn, the commands it was sent, and app-wide events the test emits.
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/future.h"
#include "app/shell/update_core.h"

namespace tarnwick::app::testing {

class FakeUpdateCore final : public UpdateCore {
 public:
  FakeUpdateCore() = default;
  FakeUpdateCore(const FakeUpdateCore&) = delete;
  FakeUpdateCore& operator=(const FakeUpdateCore&) = delete;
  // A core that goes ends the verification it still holds back, so the flow's waits on it
  // end and free their frames instead of waiting for good.
  ~FakeUpdateCore() override { verifyPending.fail("the core went"); }

  // The verification's answer; none holds it back until the test completes `verifyPending`.
  std::optional<CoreResult<std::string>> verified = std::string("https://download.test/tarnwick-1.5.exe");
  Completer<std::string> verifyPending;
  // "download-data-" answers of the progress view in turn; the last one repeats.
  std::deque<CoreResult<std::string>> progress{std::string(R"({"downloaded_size": 0, "finished": false})")};
  int progressReads = 0;
  // What the cancel's polls hear.
  std::string cancelPollAnswer = R"({"downloaded_size": 1, "finished": false})";
  int cancelPolls = 0;
  std::vector<std::pair<std::string, std::string>> commands;  // key, value
  std::map<std::string, std::string> failingCommands;         // key -> error
  bool installed = true;
  std::map<std::string, std::map<std::string, EventHandler>> handlers;  // event -> name -> handler

  QCoro::Task<CoreResult<std::string>> mainGetCommon(const std::string& key) override {
    // Copies: GCC 12 moves a member named in co_return.
    if (key.starts_with("download-data-")) {
      ++cancelPolls;
      std::string answer = cancelPollAnswer;
      co_return answer;
    }
    if (!key.starts_with("verified-download-url-")) co_return std::string();
    if (verified) {
      CoreResult<std::string> answer = *verified;
      co_return answer;
    }
    Future<std::string> later = verifyPending.future();
    co_await later;
    if (later.hasError()) co_return std::unexpected(later.error());
    co_return *later.value();
  }
  CoreResult<std::string> mainGetCommonSync(const std::string& key) override {
    if (!key.starts_with("download-data-")) return std::string();
    ++progressReads;
    CoreResult<std::string> answer = progress.front();
    if (progress.size() > 1) progress.pop_front();
    return answer;
  }
  QCoro::Task<CoreWritten> mainSetCommon(const std::string& key, const std::string& value) override {
    commands.emplace_back(key, value);
    if (auto failing = failingCommands.find(key); failing != failingCommands.end()) co_return std::unexpected(failing->second);
    co_return CoreWritten{};
  }
  CoreResult<bool> mainIsInstalled() override { return installed; }
  void registerEventHandler(const std::string& event, const std::string& name, EventHandler handler) override {
    handlers[event][name] = std::move(handler);
  }
  void unregisterEventHandler(const std::string& event, const std::string& name) override { handlers[event].erase(name); }

  bool hasHandler(const std::string& event) const {
    auto it = handlers.find(event);
    return it != handlers.end() && !it->second.empty();
  }
  // Delivers an app-wide event to every handler of its name, as the binding does.
  void emitEvent(const base::Json& event) {
    auto named = handlers[event.value("name", "")];
    for (auto& [name, handler] : named) handler(event);
  }
  std::vector<std::string> valuesOf(const std::string& key) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : commands)
      if (k == key) out.push_back(v);
    return out;
  }
};

}  // namespace tarnwick::app::testing
