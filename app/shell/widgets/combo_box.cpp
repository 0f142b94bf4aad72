/*
 * A drop-down that pairs keys and values by position and reports the key when the user picks a
 * different entry.
 */
#include "app/shell/widgets/combo_box.h"

#include <algorithm>

namespace tarnwick::app {

ComboBox::ComboBox(std::vector<std::string> keys, std::vector<std::string> values, const std::string& initialKey,
                   std::function<void(const std::string& key)> onChanged, bool enabled, QWidget* parent)
    : QComboBox(parent), keys_(std::move(keys)) {
  setObjectName("comboBox");
  setMinimumHeight(42);
  QFont f = font();
  f.setPixelSize(15);
  setFont(f);
  // The shorter list sets the length: three keys with two values leave two entries.
  const std::size_t n = std::min(keys_.size(), values.size());
  keys_.resize(n);
  for (std::size_t i = 0; i < n; ++i) addItem(QString::fromStdString(values[i]));
  auto it = std::find(keys_.begin(), keys_.end(), initialKey);
  // An unknown initial key shows the first entry without reporting it; an empty list shows none.
  shown_ = it != keys_.end() ? static_cast<int>(it - keys_.begin()) : 0;
  setCurrentIndex(n ? shown_ : -1);
  setEnabled(enabled);
  // `activated` fires for the user's choices, not for setCurrentIndex in code.
  QObject::connect(this, &QComboBox::activated, [this, onChanged](int index) {
    // Picking the text already shown changes nothing.
    if (index == shown_ || index < 0 || static_cast<std::size_t>(index) >= keys_.size()) return;
    shown_ = index;
    if (onChanged) onChanged(keys_[index]);
  });
}

std::string ComboBox::currentKey() const {
  const int i = currentIndex();
  return i >= 0 && static_cast<std::size_t>(i) < keys_.size() ? keys_[i] : std::string();
}

}  // namespace tarnwick::app
