/*
 * Stores the window's dialog stack maker in the context's registry and looks it up for each new
 * stack, so the maker has to be registered before the first stack is made.
 */
#include "app/shell/dialog_stack.h"

#include <stdexcept>

#include "app/shell/shell_context.h"

namespace tarnwick::app {

void registerDialogStackMaker(ShellContext& ctx, DialogStackMaker maker) {
  ctx.registry.put<DialogStackMaker>("", std::make_shared<DialogStackMaker>(std::move(maker)), /*permanent=*/true);
}

std::unique_ptr<DialogStack> makeDialogStack(ShellContext& ctx) {
  const auto maker = ctx.registry.find<DialogStackMaker>("");
  if (!maker || !*maker) throw std::logic_error("no dialog stack maker registered for this window");
  return (*maker)(ctx);
}

}  // namespace tarnwick::app
