/*
 * Builds a translated push button whose look and enabled state follow from the options and the
 * action passed in.
 */
#include "app/shell/widgets/dialog_button.h"

#include "app/shell/common.h"

namespace tarnwick::app {

QPushButton* dialogButton(ShellContext& ctx, const std::string& label, std::function<void()> onPressed,
                          const DialogButtonOptions& options) {
  auto* button = new QPushButton(QString::fromStdString(translate(ctx, label)));
  // Named after the untranslated key, so the name stays the same in every language.
  button->setObjectName(QString::fromStdString("button-" + label));
  button->setProperty("outlined", options.isOutline);
  if (!options.icon.isNull()) button->setIcon(options.icon);
  if (!options.buttonStyle.isEmpty() || !options.style.isEmpty()) {
    button->setStyleSheet(options.buttonStyle + options.style);
  }
  // An empty function leaves the button greyed out and unconnected.
  button->setEnabled(static_cast<bool>(onPressed));
  button->setFocusPolicy(Qt::StrongFocus);
  if (onPressed) {
    QObject::connect(button, &QPushButton::clicked, [onPressed] { onPressed(); });
  }
  return button;
}

}  // namespace tarnwick::app
