#pragma once
// The home page's powered-by footer.
#include <string>

#include <QWidget>

namespace tarnwick::app {

class ShellContext;

// The home page's footer; null when the build hides it. A tap opens `homepage`.
QWidget* loadPowered(ShellContext& ctx, const std::string& homepage);

}  // namespace tarnwick::app
