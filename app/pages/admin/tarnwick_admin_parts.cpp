/*
 * Supplies the pieces the administration pages are built from: readers for JSON records, small
 * labels and buttons, and the theme's colours. The readers answer a missing field or an unexpected
 * type with an empty result, so rows can be filled from incomplete records. The widgets are
 * returned without a parent, and whoever places them in a layout passes on their ownership. Button
 * and scroll bar rules name palette roles, so they take their colours from the palette that the
 * theming function sets on the page.
 */
#include "app/pages/admin/tarnwick_admin_parts.h"

#include <QDateTime>
#include <QPalette>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>

#include "app/shell/images.h"
#include "app/service/tarnwick_api.h"
#include "app/shell/widget_helpers.h"

namespace tarnwick::app {

// An empty id is refused here because it would leave a gap in the path, as in
// "/api/sessions//revoke".
std::optional<std::string> tarnwickIdSegment(const std::string& id) {
  if (id.empty()) return std::nullopt;
  return tarnwickPathSegment(id);
}

// Just a string counts as an id: a record that holds the number 7 under the key gives no segment,
// like one without the key.
std::optional<std::string> tarnwickIdSegment(const base::Json& record, const char* key) {
  if (!record.is_object()) return std::nullopt;
  auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return std::nullopt;
  return tarnwickIdSegment(it->get<std::string>());
}

// The value is milliseconds since the epoch, shown in local time: 1500 reads 1970-01-01
// 00:00:01.500 where local time is UTC. Fractions, strings and null give an empty text.
std::string tarnwickAuditTime(const base::Json& value) {
  if (!value.is_number_integer()) return {};
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(value.get<std::int64_t>()).toLocalTime();
  return at.toString("yyyy-MM-dd HH:mm:ss.zzz").toStdString();
}

// Integers are written out, so 12 becomes "12"; booleans, fractions, null and nested values give
// an empty text.
std::string adminText(const base::Json& record, const char* key) {
  if (!record.is_object()) return {};
  auto it = record.find(key);
  if (it == record.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
  return {};
}

QLabel* adminErrorLine(const ThemeData& theme, const char* key) {
  auto* label = new QLabel;
  label->setObjectName(key);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // The mask drops the alpha, and the padding keeps six digits: 0xFF00A0B0 becomes #00a0b0.
  // Unpadded it would be #a0b0, which is a different colour notation.
  label->setStyleSheet(QStringLiteral("color: #%1;").arg(theme.error & 0xFFFFFF, 6, 16, QLatin1Char('0')));
  label->hide();
  return label;
}

// Visibility follows whether there is an error, not its text, so an error with an empty message
// still shows the line. A null line is accepted because callers may hold the label in a QPointer.
void setAdminError(QLabel* line, const std::optional<std::string>& error) {
  if (!line) return;
  line->setText(QString::fromStdString(error.value_or("")));
  line->setVisible(error.has_value());
}

QLabel* adminTitle(const QString& text, int pixels) {
  auto* l = new QLabel(text);
  l->setStyleSheet(QStringLiteral("font-size: %1px; font-weight: 600;").arg(pixels));
  l->setWordWrap(true);
  return l;
}

QPushButton* adminTextButton(const QString& text, const char* key) {
  auto* b = new QPushButton(text);
  b->setObjectName(key);
  b->setFlat(true);
  b->setCursor(Qt::PointingHandCursor);
  // The disabled colour is the Mid role, which adminThemePalette sets to stand out from the ground
  // in dark and light themes alike.
  b->setStyleSheet("QPushButton { background: transparent; color: palette(link); padding: 4px 8px; }"
                   "QPushButton:disabled { background: transparent; color: palette(mid); }");
  return b;
}

// A widget gets its parent when its layout sits on a widget, so one without a parent was never
// placed and has no owner. Call this after the layout is installed, or placed actions would be
// deleted too.
void deleteUnplacedActions(const std::vector<QWidget*>& actions) {
  for (QWidget* action : actions)
    if (action && !action->parent()) delete action;
}

QToolButton* adminIconButton(const QString& tooltip, const char* key) {
  auto* b = new QToolButton;
  b->setObjectName(key);
  b->setToolTip(tooltip);
  b->setAutoRaise(true);
  return b;
}

QToolButton* adminIconButton(ShellContext& ctx, const std::string& asset, const QString& tooltip, const char* key) {
  QToolButton* b = adminIconButton(tooltip, key);
  setAssetIcon(ctx, b, asset, 18);
  return b;
}

QToolButton* adminIconButton(DialogIcon icon, const ThemeData& theme, const QString& tooltip, const char* key) {
  auto* b = new QToolButton;
  b->setObjectName(key);
  b->setIcon(dialogIcon(icon, theme.bodyMedium.color, 18));
  b->setIconSize(QSize(18, 18));
  b->setToolTip(tooltip);
  b->setAutoRaise(true);
  return b;
}

QLabel* adminIcon(DialogIcon icon, const ThemeData& theme, int size, std::uint32_t argb) {
  auto* l = new QLabel;
  // Zero stands for "use the theme's body ink", so a fully transparent black can't be asked for.
  l->setPixmap(dialogIconPixmap(icon, argb ? argb : theme.bodyMedium.color, size));
  l->setFixedSize(size, size);
  return l;
}

// Give the page its object name before calling this with fillGround, since the background rule is
// built from that name. Each call appends its rules to the page's style sheet and does not replace
// earlier ones.
void adminThemePalette(QWidget* page, const ThemeData& theme, bool fillGround) {
  if (!page) return;
  // A colour of 0 counts as not set, here and in the fallbacks below.
  const QColor ground = QColor::fromRgba(theme.dialogBackground ? theme.dialogBackground : theme.scaffoldBackground);
  const QColor text = QColor::fromRgba(theme.bodyMedium.color);
  const bool dark = theme.brightness == Brightness::dark;
  QPalette p = page->palette();
  // Both groups get the same colours, so the page looks no different when its window loses the
  // focus; the disabled group follows separately with a fainter ink.
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    p.setColor(group, QPalette::Window, ground);
    p.setColor(group, QPalette::Base, ground);
    // The shades move away from the ground in either theme: a dark ground is made lighter, a light
    // one darker. The percentages grow from the alternate rows towards Dark, so the roles stay
    // distinguishable.
    p.setColor(group, QPalette::AlternateBase, dark ? ground.lighter(115) : ground.darker(104));
    p.setColor(group, QPalette::Button, dark ? ground.lighter(130) : ground.darker(106));
    p.setColor(group, QPalette::WindowText, text);
    p.setColor(group, QPalette::Text, text);
    p.setColor(group, QPalette::ButtonText, text);
    p.setColor(group, QPalette::PlaceholderText, QColor::fromRgba(theme.hintColor ? theme.hintColor : 0x99808080));
    p.setColor(group, QPalette::Light, dark ? ground.lighter(160) : ground);
    p.setColor(group, QPalette::Midlight, dark ? ground.lighter(140) : ground.darker(110));
    p.setColor(group, QPalette::Mid, dark ? ground.lighter(180) : ground.darker(130));
    p.setColor(group, QPalette::Dark, dark ? ground.lighter(200) : ground.darker(150));
    p.setColor(group, QPalette::Shadow, dark ? QColor(0, 0, 0) : ground.darker(200));
    p.setColor(group, QPalette::Highlight, QColor::fromRgba(theme.secondary ? theme.secondary : theme.primary));
    p.setColor(group, QPalette::HighlightedText, QColor::fromRgba(0xFFFFFFFF));
  }
  QColor faded = text;
  // Replaces the alpha of the ink, whatever it was, with 45 percent.
  faded.setAlphaF(0.45f);
  p.setColor(QPalette::Disabled, QPalette::Window, ground);
  p.setColor(QPalette::Disabled, QPalette::Base, ground);
  p.setColor(QPalette::Disabled, QPalette::Button, dark ? ground.lighter(120) : ground.darker(104));
  p.setColor(QPalette::Disabled, QPalette::WindowText, faded);
  p.setColor(QPalette::Disabled, QPalette::Text, faded);
  p.setColor(QPalette::Disabled, QPalette::ButtonText, faded);
  page->setPalette(p);
  // The window's style sheet takes over the drawing of these controls, so they get their
  // colours from rules as well.
  const QColor border = dark ? ground.lighter(190) : ground.darker(125);
  const QColor field = QColor::fromRgba(theme.inputFill ? theme.inputFill : theme.dialogBackground);
  // The selector names this one page; a bare QWidget rule would also paint its children. A page
  // without a name gets no rule, as the selector would be malformed.
  const QString ownGround =
      fillGround && !page->objectName().isEmpty()
          ? QStringLiteral("QWidget#%1 { background: %2; }").arg(page->objectName(), widget_helpers::cssRgba(ground))
          : QString();
  // The arg call belongs to the literal alone, so a percent sign in the page's earlier sheet is
  // left untouched. Its places are 1 border, 2 text, 3 faded text, 4 ground and 5 field.
  page->setStyleSheet(page->styleSheet() + ownGround +
                      QStringLiteral("QTabWidget::pane { background: transparent; border: 1px solid %1; border-radius: 6px; top: -1px; }"
                                     "QTabBar::tab { background: transparent; color: %2; padding: 6px 14px; border: none;"
                                     " border-bottom: 2px solid transparent; }"
                                     "QTabBar::tab:selected { color: palette(highlight); border-bottom: 2px solid palette(highlight); }"
                                     "QTabBar::tab:disabled { color: %3; }"
                                     "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
                                     "QTableView { background: %4; color: %2; }"
                                     "QHeaderView, QHeaderView::section, QTableCornerButton::section { background: %4; color: %2; }"
                                     "QComboBox { background: %5; color: %2; border: 1px solid %1; border-radius: 6px; padding: 4px 8px; }"
                                     "QComboBox QAbstractItemView { background: %4; color: %2; selection-background-color: palette(highlight);"
                                     " selection-color: palette(highlighted-text); }"
                                     "QFrame[frameShape=\"6\"] { border: 1px solid %1; border-radius: 8px; }")
                          .arg(widget_helpers::cssRgba(border), widget_helpers::cssRgba(text), widget_helpers::cssRgba(faded), widget_helpers::cssRgba(ground), widget_helpers::cssRgba(field)));
  if (fillGround) {
    // Qt paints a style sheet background on a plain QWidget subclass just when this attribute is
    // set.
    page->setAttribute(Qt::WA_StyledBackground, true);
    page->setAutoFillBackground(true);
  }
}

// Call this after the scroll area has its widget: setWidget switches the widget's background
// filling on, and here it is switched off again so that the page's ground shows through.
void adminClearScroll(QScrollArea* scroll) {
  if (!scroll) return;
  scroll->viewport()->setAutoFillBackground(false);
  if (QWidget* list = scroll->widget()) list->setAutoFillBackground(false);
  scroll->setStyleSheet(scroll->styleSheet() +
                        QStringLiteral("QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }"
                                       "QScrollBar:horizontal { background: transparent; height: 10px; margin: 0; }"
                                       "QScrollBar::handle { background: palette(mid); border-radius: 4px; }"
                                       "QScrollBar::handle:vertical { min-height: 24px; margin: 1px 2px; }"
                                       "QScrollBar::handle:horizontal { min-width: 24px; margin: 2px 1px; }"
                                       "QScrollBar::handle:hover { background: palette(dark); }"
                                       "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
                                       "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }"));
}

}  // namespace tarnwick::app
