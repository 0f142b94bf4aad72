#pragma once
// What the administration pages share: the id segments of their request paths, the time
// texts, and the few widgets every page draws the same way.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QLabel>
#include <QString>

#include "app/shell/theme.h"
#include "base/json/strict_json.h"

#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QWidget>

#include "app/shell/widgets/dialog_icons.h"
#include "app/native/lifetime.h"

namespace tarnwick::app {

class ShellContext;

// The record's member `key` as one encoded path segment; nothing unless it is a
// non-empty text (such an id never reaches a path).
std::optional<std::string> tarnwickIdSegment(const base::Json& record, const char* key = "id");
std::optional<std::string> tarnwickIdSegment(const std::string& id);

// Milliseconds since the epoch, in local time, as "yyyy-MM-dd HH:mm:ss.zzz"; empty for
// anything but an integer.
std::string tarnwickAuditTime(const base::Json& value);

// The text of a member, or of an integer as its decimal form; empty otherwise.
std::string adminText(const base::Json& record, const char* key);

// A label with the theme's error colour, hidden while empty.
QLabel* adminErrorLine(const ThemeData& theme, const char* key);
void setAdminError(QLabel* line, const std::optional<std::string>& error);
// A bold title of the given pixel size.
QLabel* adminTitle(const QString& text, int pixels = 18);
// A flat text button.
QPushButton* adminTextButton(const QString& text, const char* key);
// A dialog's content makes its action buttons without a parent, for the dialog's frame to
// place in its button row; the content deletes those that no frame took when it goes.
void deleteUnplacedActions(const std::vector<QWidget*>& actions);
// A flat icon button with a tooltip, whose icon the caller sets.
QToolButton* adminIconButton(const QString& tooltip, const char* key);
// An icon button showing a shipped icon (assets/<asset>.svg) in the theme's text colour, with a tooltip.
QToolButton* adminIconButton(ShellContext& ctx, const std::string& asset, const QString& tooltip, const char* key);
// An icon button with a drawn icon in the theme's text colour and a tooltip.
QToolButton* adminIconButton(DialogIcon icon, const ThemeData& theme, const QString& tooltip, const char* key);
// A drawn icon in a label, in the theme's text colour unless a colour is given.
QLabel* adminIcon(DialogIcon icon, const ThemeData& theme, int size = 18, std::uint32_t argb = 0);

// Gives a page the theme's colours wherever the style draws from the palette (tabs,
// tables, lists, drop-downs, scroll bars); with `fillGround` the page also paints the
// dialog's ground behind itself (a panel shown straight over the window).
void adminThemePalette(QWidget* page, const ThemeData& theme, bool fillGround);
// Lets a scroll area show the page's ground behind its list, with thin scroll bars in
// either theme (call it after setWidget, which makes the list paint its own ground).
void adminClearScroll(QScrollArea* scroll);

}  // namespace tarnwick::app
