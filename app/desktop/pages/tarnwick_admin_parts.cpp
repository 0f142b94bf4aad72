/*
 * Small helpers for admin pages: some read fields out of JSON records, the others make uniformly
 * styled Qt widgets. The readers answer with nothing or an empty text when a field is missing or
 * has an unexpected type. The widgets are made without a parent, so the caller has to place them
 * in a layout or own them.
 */
#include "app/desktop/pages/tarnwick_admin_parts.h"

#include <QDateTime>
#include <QPushButton>
#include <QToolButton>

#include "app/desktop/pages/service_access/tarnwick_api.h"

namespace tarnwick::app {

std::optional<std::string> tarnwickIdSegment(const std::string& id) {
  if (id.empty()) return std::nullopt;
  return tarnwickPathSegment(id);
}

// Only a string counts as an id: a record with the number 42 under the key gives nothing, although
// adminText would show "42".
std::optional<std::string> tarnwickIdSegment(const base::Json& record, const char* key) {
  if (!record.is_object()) return std::nullopt;
  auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return std::nullopt;
  return tarnwickIdSegment(it->get<std::string>());
}

// Takes whole milliseconds since 1970 and shows them in the computer's time zone; 1500 is one and
// a half seconds after the epoch, ending in "01.500".
std::string tarnwickAuditTime(const base::Json& value) {
  if (!value.is_number_integer()) return {};
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(value.get<std::int64_t>()).toLocalTime();
  return at.toString("yyyy-MM-dd HH:mm:ss.zzz").toStdString();
}

std::string adminText(const base::Json& record, const char* key) {
  if (!record.is_object()) return {};
  auto it = record.find(key);
  if (it == record.end()) return {};
  // Strings and integers are shown; booleans, fractions, null and nested values give an empty
  // text.
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
  return {};
}

QLabel* adminErrorLine(const ThemeData& theme, const char* key) {
  auto* label = new QLabel;
  label->setObjectName(key);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // The mask drops the alpha byte and the padding keeps leading zeros: 0xFF0A0B0C becomes #0a0b0c.
  label->setStyleSheet(QStringLiteral("color: #%1;").arg(theme.error & 0xFFFFFF, 6, 16, QLatin1Char('0')));
  label->hide();
  return label;
}

void setAdminError(QLabel* line, const std::optional<std::string>& error) {
  if (!line) return;
  line->setText(QString::fromStdString(error.value_or("")));
  // Visibility follows the presence of an error, not its text, so an empty error still shows the
  // line.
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
  b->setStyleSheet("QPushButton { background: transparent; color: #0071FF; padding: 4px 8px; }"
                   "QPushButton:disabled { background: transparent; color: rgba(128,128,128,0.7); }");
  return b;
}

QToolButton* adminIconButton(const QString& glyph, const QString& tooltip, const char* key) {
  auto* b = new QToolButton;
  b->setObjectName(key);
  b->setText(glyph);
  b->setToolTip(tooltip);
  b->setAutoRaise(true);
  return b;
}

}  // namespace tarnwick::app
