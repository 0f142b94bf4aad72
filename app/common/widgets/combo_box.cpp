/*
 * Shows a drop-down whose rows carry string keys: row i displays values[i] and stands for
 * keys_[i], so the callback and currentKey() turn a row index back into a key.
 */
#include "app/common/widgets/combo_box.h"

#include <algorithm>

namespace tarnwick::app {

ComboBox::ComboBox(std::vector<std::string> keys, std::vector<std::string> values, const std::string& initialKey,
                   std::function<void(const std::string& key)> onChanged, bool enabled, QWidget* parent)
    : QComboBox(parent), keys_(std::move(keys)) {
  setObjectName("comboBox");
  // Unpaired entries are dropped: 3 keys with 2 values give 2 rows.
  const std::size_t n = std::min(keys_.size(), values.size());
  keys_.resize(n);
  for (std::size_t i = 0; i < n; ++i) addItem(QString::fromStdString(values[i]));
  auto it = std::find(keys_.begin(), keys_.end(), initialKey);
  if (it != keys_.end()) setCurrentIndex(static_cast<int>(it - keys_.begin()));
  setEnabled(enabled);
  // activated reports a user's choice, even of the row already selected; setCurrentIndex above
  // does not trigger it.
  QObject::connect(this, &QComboBox::activated, [this, onChanged](int index) {
    if (onChanged && index >= 0 && static_cast<std::size_t>(index) < keys_.size()) onChanged(keys_[index]);
  });
}

std::string ComboBox::currentKey() const {
  const int i = currentIndex();
  return i >= 0 && static_cast<std::size_t>(i) < keys_.size() ? keys_[i] : std::string();
}

}  // namespace tarnwick::app
