#pragma once
// A drop-down of values keyed by keys; a choice reports its key.
#include <QComboBox>
#include <functional>
#include <string>
#include <vector>

namespace tarnwick::app {

class ComboBox : public QComboBox {
 public:
  ComboBox(std::vector<std::string> keys, std::vector<std::string> values, const std::string& initialKey,
           std::function<void(const std::string& key)> onChanged, bool enabled = true, QWidget* parent = nullptr);
  std::string currentKey() const;

 private:
  std::vector<std::string> keys_;
  int shown_ = 0;
};

}  // namespace tarnwick::app
