#pragma once
// Calls every method of CorvexaImpl once with sample arguments, so that a test can check
// that every row of the call table reaches its export in its mode and decodes its answer.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/native/corvexa_impl.h"

namespace tarnwick::app {

struct CallProbe {
  std::string coreName;
  std::string mode;
  // Completes with the call's outcome: empty when it succeeded, else the error text.
  std::function<QCoro::Task<std::optional<std::string>>()> outcome;
  std::shared_ptr<void> keepAlive;

  template <typename T>
  static CallProbe ofAsync(std::string name, QCoro::Task<BridgeResult<T>> task) {
    auto shared = std::make_shared<QCoro::Task<BridgeResult<T>>>(std::move(task));
    CallProbe probe{std::move(name), "async", {}, shared};
    probe.outcome = [shared]() -> QCoro::Task<std::optional<std::string>> {
      auto result = co_await *shared;
      co_return result ? std::nullopt : std::optional(result.error().toString());
    };
    return probe;
  }

  template <typename T>
  static CallProbe ofSync(std::string name, BridgeResult<T> result) {
    std::optional<std::string> error = result ? std::nullopt : std::optional(result.error().toString());
    CallProbe probe{std::move(name), "sync", {}, {}};
    probe.outcome = [error]() -> QCoro::Task<std::optional<std::string>> { co_return error; };
    return probe;
  }

  template <typename T>
  static CallProbe ofStream(std::string name, CorvexaStream<T> stream) {
    auto failure = std::make_shared<std::optional<std::string>>();
    auto subscription = std::make_shared<StreamSubscription>(
        stream.listen([](T) {}, [failure](const BridgeError& e) { *failure = e.toString(); }));
    CallProbe probe{std::move(name), "stream", {}, subscription};
    probe.outcome = [failure]() -> QCoro::Task<std::optional<std::string>> { co_return *failure; };
    return probe;
  }
};

std::vector<CallProbe> probeEveryCallForTesting(CorvexaImpl& impl, const std::string& sessionId);

}  // namespace tarnwick::app
