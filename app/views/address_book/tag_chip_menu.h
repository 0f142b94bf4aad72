#pragma once
// The menu of one tag chip in a book the user may change: rename the tag, change its
// colour through the colour picker, or delete it; and the colour picker itself.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QPoint>

#include "app/shell/future.h"

class QMenu;
class QWidget;

namespace tarnwick::app {

class ShellContext;
namespace models {
class AbModel;
}

// How long a primary press on a chip is held before it opens the chip menu.
inline constexpr std::chrono::milliseconds kTagChipLongPress{500};

// A secondary click on `chip`, or a long press, opens the chip menu of `tag` at the pointer.
void attachTagChipMenu(ShellContext& ctx, models::AbModel& ab, QWidget* chip, const std::string& tag);
// Opens the chip menu of `tag` at `at` (screen position); the menu deletes itself when it closes.
QMenu* showTagChipMenu(ShellContext& ctx, models::AbModel& ab, const std::string& tag, QPoint at, QWidget* parent);

// The rename dialog's check of the text as typed, against the current book's tags: a
// message for a refused name, none for an accepted one.
std::optional<std::string> tagRenameError(ShellContext& ctx, const std::string& oldName, const std::string& typed,
                                          const std::vector<std::string>& tags);

// The colour picker, started on `initial` (32-bit ARGB): the picked colour on OK, none when
// cancelled.
Future<std::int64_t> tagColorPickerDialog(ShellContext& ctx, std::int64_t initial);

}  // namespace tarnwick::app
