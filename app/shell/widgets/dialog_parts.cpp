/*
 * Builds the small widgets that dialog titles, bodies and action rows are put together from. Each
 * comes back without a parent, so the layout or dialog it is added to takes ownership. The two
 * button helpers only fill in options and leave the building to dialogButton, while the text
 * helpers name their widgets after the translation key or a name from the caller.
 */
#include "app/shell/widgets/dialog_parts.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QVBoxLayout>

#include "app/shell/common.h"
#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/shell/widgets/dialog_button.h"

namespace tarnwick::app {

QWidget* dialogTitle(ShellContext& ctx, const std::string& text, std::optional<DialogIcon> icon, std::uint32_t iconArgb,
                     bool translated) {
  auto* box = new QWidget;
  box->setObjectName("dialogTitle");
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  if (icon) {
    auto* i = new QLabel;
    i->setObjectName("dialogTitleIcon");
    i->setPixmap(dialogIconPixmap(*icon, iconArgb, 24));
    row->addWidget(i);
  }
  auto* label = new QLabel(QString::fromStdString(translated ? translate(ctx, text) : text));
  label->setObjectName("dialogTitleText");
  label->setStyleSheet("font-size: 21px;");
  // The stretch of 1 hands the spare width to the text, which keeps the icon at its own size on
  // the left.
  row->addWidget(label, 1);
  return box;
}

QWidget* iconTitleRow(const QPixmap& icon, const QString& title) {
  auto* row = new QWidget;
  row->setObjectName("dialogTitle");
  auto* l = new QHBoxLayout(row);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(10);
  auto* picture = new QLabel;
  picture->setPixmap(icon);
  l->addWidget(picture);
  auto* text = new QLabel(title);
  text->setObjectName("titleText");
  l->addWidget(text, 1);
  return row;
}

QPushButton* outlinedButton(ShellContext& ctx, const std::string& label, std::function<void()> onPressed,
                            std::optional<DialogIcon> icon) {
  DialogButtonOptions o;
  o.isOutline = true;
  if (icon) o.icon = dialogIcon(*icon);  // in the palette's text ink, whatever the theme is now
  return dialogButton(ctx, label, std::move(onPressed), o);
}

QPushButton* filledButton(ShellContext& ctx, const std::string& label, std::function<void()> onPressed,
                          std::optional<DialogIcon> icon) {
  DialogButtonOptions o;
  // Opaque white whatever the palette, where outlinedButton follows the text colour.
  if (icon) o.icon = dialogIcon(*icon, 0xFFFFFFFF);
  return dialogButton(ctx, label, std::move(onPressed), o);
}

QLabel* translatedText(ShellContext& ctx, const std::string& key, bool small, bool selectable) {
  auto* label = new QLabel(QString::fromStdString(translate(ctx, key)));
  label->setObjectName(QString::fromStdString("text-" + key));
  label->setWordWrap(true);
  if (small) label->setStyleSheet("font-size: 12px;");
  if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

QLabel* errorLine(ShellContext& ctx, const QString& text, const char* key) {
  auto* label = new QLabel(text);
  label->setObjectName(key);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // The mask drops the alpha byte and the padding to six digits keeps leading zeros: 0xFF00A1B2
  // becomes #00a1b2, not #a1b2.
  label->setStyleSheet(QStringLiteral("color: #%1; font-size: 12px;")
                           .arg(ctx.theme().current().error & 0xFFFFFF, 6, 16, QLatin1Char('0')));
  label->setVisible(!text.isEmpty());
  return label;
}

QWidget* thinProgressBar() {
  auto* bar = new QProgressBar;
  bar->setObjectName("progress");
  // An equal minimum and maximum puts the bar in Qt's busy state, which shows activity without a
  // percentage.
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedHeight(4);
  return bar;
}

QCheckBox* dialogCheckBox(ShellContext& ctx, const std::string& label, bool checked,
                          std::function<void(bool)> onChanged) {
  auto* box = new QCheckBox(QString::fromStdString(translate(ctx, label)));
  box->setObjectName(QString::fromStdString("check-" + label));
  // Set before the signal is connected, so the initial state does not reach onChanged.
  box->setChecked(checked);
  QObject::connect(box, &QCheckBox::toggled, [onChanged](bool on) {
    if (onChanged) onChanged(on);
  });
  return box;
}

// Skipping nulls lets a caller list an optional child in place instead of building the list
// conditionally.
QWidget* column(std::initializer_list<QWidget*> children, int spacing) {
  auto* box = new QWidget;
  auto* l = new QVBoxLayout(box);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(spacing);
  for (auto* c : children)
    if (c) l->addWidget(c);
  return box;
}

}  // namespace tarnwick::app
