#pragma once
// The confirmation of the peer lists before they delete (selected peers, an address-book entry).
#include <qcoro/qcorotask.h>

#include <functional>
#include <string>

namespace tarnwick::app {

class ShellContext;

// Opens on the global dialogs; OK awaits `onSubmit` and then closes.
void deleteConfirmDialog(ShellContext& ctx, std::function<QCoro::Task<void>()> onSubmit, const std::string& title);

}  // namespace tarnwick::app
