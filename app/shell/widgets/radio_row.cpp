/*
 * Builds a titled row whose radio is ticked when value equals groupValue and which passes value to
 * onChanged on a click.
 */
#include "app/shell/widgets/radio_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>

namespace tarnwick::app {

QWidget* getRadio(const QString& title, const std::string& value, const std::string& groupValue,
                  std::function<void(const std::string&)> onChanged, bool dense) {
  auto* row = new QWidget;
  row->setObjectName(QString::fromStdString("radio-" + value));
  auto* l = new QHBoxLayout(row);
  l->setContentsMargins(dense ? 4 : 8, dense ? 0 : 2, dense ? 4 : 8, dense ? 0 : 2);
  l->addWidget(new QLabel(title), 1);
  auto* radio = new QRadioButton;
  radio->setChecked(value == groupValue);
  // Qt groups radios by parent and this one sits alone in its row, so the caller must refresh the
  // other rows itself.
  QObject::connect(radio, &QRadioButton::clicked, [onChanged, value] {
    if (onChanged) onChanged(value);
  });
  l->addWidget(radio);
  return row;
}

}  // namespace tarnwick::app
