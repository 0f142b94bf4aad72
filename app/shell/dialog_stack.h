#pragma once
// A session aggregate's dialogs as the code below the shared widgets reaches them: it closes
// what is shown and puts up the loading box, and builds no view of its own. The shared widgets'
// OverlayDialogManager is the one kind; the window's composition root registers the maker.
#include <functional>
#include <memory>
#include <string>

namespace tarnwick::app {

class OverlayDialogManager;
class ShellContext;

class DialogStack {
 public:
  virtual ~DialogStack() = default;
  // The whole manager, for the shared widgets that show their dialogs on it.
  virtual OverlayDialogManager& manager() = 0;
  // The window the dialogs show in.
  virtual ShellContext& context() = 0;
  virtual void dismissByTag(const std::string& tag) = 0;
  virtual void dismissAll() = 0;
  // Closes every dialog but the open questions (an incoming print job).
  virtual void dismissAllButQuestions() = 0;
  virtual bool existing(const std::string& tag) const = 0;
  // A spinner, the text and "Cancel"; Cancel closes all dialogs, then runs onCancel. The tag.
  virtual std::string showLoading(const std::string& text, std::function<void()> onCancel = {}) = 0;
};

using DialogStackMaker = std::function<std::unique_ptr<DialogStack>(ShellContext&)>;

// Sets how the window makes its session aggregates' dialog stacks (once, when it is made).
void registerDialogStackMaker(ShellContext& ctx, DialogStackMaker maker);
// A new dialog stack of the window; throws std::logic_error when no maker was registered.
std::unique_ptr<DialogStack> makeDialogStack(ShellContext& ctx);

}  // namespace tarnwick::app
