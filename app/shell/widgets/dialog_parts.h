#pragma once
// Small pieces the shared dialogs are built from: titles with an icon, outlined and filled
// buttons with their icons, translated texts, error lines, the thin progress bar, check boxes.
#include <QCheckBox>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "app/shell/widgets/dialog_icons.h"

namespace tarnwick::app {

class ShellContext;

// The translated title, after the icon when one is given.
QWidget* dialogTitle(ShellContext& ctx, const std::string& text, std::optional<DialogIcon> icon = std::nullopt,
                     std::uint32_t iconArgb = 0xFF0071FF, bool translated = true);
// The title row of a question: the icon and, 10 to its right, the (already translated) title.
QWidget* iconTitleRow(const QPixmap& icon, const QString& title);
QPushButton* outlinedButton(ShellContext& ctx, const std::string& label, std::function<void()> onPressed,
                            std::optional<DialogIcon> icon = std::nullopt);
QPushButton* filledButton(ShellContext& ctx, const std::string& label, std::function<void()> onPressed,
                          std::optional<DialogIcon> icon = std::nullopt);
// A translated text; small texts are 12 px.
QLabel* translatedText(ShellContext& ctx, const std::string& key, bool small = false, bool selectable = false);
// The error line under a field, in the theme's error colour; shown only for a non-empty text.
QLabel* errorLine(ShellContext& ctx, const QString& text, const char* key = "error");
QWidget* thinProgressBar();
// A check box with the translated label; a tap on the row flips it.
QCheckBox* dialogCheckBox(ShellContext& ctx, const std::string& label, bool checked,
                          std::function<void(bool)> onChanged);
// A body column of the given widgets (nulls skipped).
QWidget* column(std::initializer_list<QWidget*> children, int spacing = 8);

}  // namespace tarnwick::app
