#pragma once
// A model that tells its listeners after each change it names; views rebuild on it.
#include <functional>
#include <map>

namespace tarnwick::app {

class ChangeNotifier {
 public:
  virtual ~ChangeNotifier() = default;
  int addListener(std::function<void()> listener) {
    listeners_.emplace(++lastId_, std::move(listener));
    return lastId_;
  }
  void removeListener(int id) { listeners_.erase(id); }
  void notifyListeners() {
    auto listeners = listeners_;  // a listener may remove itself
    for (auto& [id, l] : listeners)
      if (listeners_.count(id)) l();
  }

 private:
  std::map<int, std::function<void()>> listeners_;
  int lastId_ = 0;
};

}  // namespace tarnwick::app
