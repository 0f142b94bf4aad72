#pragma once
// A session's message boxes: the core's message (type, title, text, link) as a dialog on
// the session's dialog manager, with buttons, icon and colour chosen by words in the type,
// and the titled box with the caller's content.
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/future.h"
#include "app/shell/widgets/dialog_icons.h"
#include "app/shell/session_prompt_options.h"

namespace tarnwick::app {

enum class Brightness;

class OverlayDialogManager;
class ShellContext;

using Argb = std::uint32_t;

// Shows the message box of a session; every open dialog of the manager is closed first.
void msgBox(const std::string& sessionId, const std::string& type, const std::string& title, const std::string& text,
            const std::string& link, OverlayDialogManager& dialogManager, MsgBoxOptions options = {});

// A box with the translated title, the content and the buttons; Escape closes it.
Future<bool> msgBoxCommon(OverlayDialogManager& dialogManager, const std::string& title, QWidget* content,
                          std::vector<QWidget*> buttons);

// The body of a message box: the type's icon beside the translated title and text.
QWidget* msgboxContent(ShellContext& ctx, const std::string& type, const std::string& title, const std::string& text);
// Selectable text whose web links open (without trailing ".,;!?") when tapped.
QWidget* createDialogContent(ShellContext& ctx, const std::string& text);
// The text of a message as shown: "Failed...: " parts and "*_tip" first words translated apart.
std::string translateText(ShellContext& ctx, const std::string& text);

std::optional<DialogIcon> msgboxIcon(const std::string& type);
// The icon's colour, readable on the dialog's ground of the theme's brightness: the success
// green is darker on the light ground.
Argb msgboxColor(const std::string& type, Brightness brightness);

// The address a link's tap opens: the match without trailing ".", ",", ";", "!" or "?".
std::string linkTarget(const std::string& match);

}  // namespace tarnwick::app
