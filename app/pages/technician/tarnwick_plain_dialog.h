#pragma once
// The shared dialog parts with the product's own English texts (not translation keys).
#include <functional>
#include <string>

#include <cstdint>

#include <QPushButton>
#include <QString>

#include "app/shell/widgets/dialog_parts.h"

namespace tarnwick::app {

inline QWidget* plainTitle(ShellContext& ctx, const std::string& text) { return dialogTitle(ctx, text, std::nullopt, 0xFF0071FF, false); }

inline QPushButton* plainOutlinedButton(ShellContext& ctx, const std::string& label, std::function<void()> onPressed) {
  QPushButton* b = outlinedButton(ctx, label, std::move(onPressed));
  b->setText(QString::fromStdString(label));
  return b;
}

inline QPushButton* plainFilledButton(ShellContext& ctx, const std::string& label, std::function<void()> onPressed) {
  QPushButton* b = filledButton(ctx, label, std::move(onPressed));
  b->setText(QString::fromStdString(label));
  return b;
}

// A colour of the theme in a style sheet.
inline QString argbCss(std::uint32_t c) {
  return QString("rgba(%1,%2,%3,%4)").arg((c >> 16) & 255).arg((c >> 8) & 255).arg(c & 255).arg(((c >> 24) & 255) / 255.0);
}

}  // namespace tarnwick::app
