/*
 * Wraps the shared dialog title and buttons for callers that pass finished English text.
 */
#pragma once
// The shared dialog parts with the product's own English texts (not translation keys).
#include <functional>
#include <string>

#include <cstdint>

#include <QPushButton>
#include <QString>

#include "app/shell/widgets/dialog_parts.h"
#include "app/shell/widget_helpers.h"

namespace tarnwick::app {

inline QWidget* plainTitle(ShellContext& ctx, const std::string& text) { return dialogTitle(ctx, text, std::nullopt, 0xFF0071FF, false); }

// Sets the label again after the shared builder, so the button shows exactly the given text.
inline QPushButton* plainOutlinedButton(ShellContext& ctx, const std::string& label, std::function<void()> onPressed) {
  QPushButton* b = outlinedButton(ctx, label, std::move(onPressed));
  b->setText(QString::fromStdString(label));
  return b;
}

// Follows plainOutlinedButton(): the text set last is the one shown.
inline QPushButton* plainFilledButton(ShellContext& ctx, const std::string& label, std::function<void()> onPressed) {
  QPushButton* b = filledButton(ctx, label, std::move(onPressed));
  b->setText(QString::fromStdString(label));
  return b;
}

}  // namespace tarnwick::app
