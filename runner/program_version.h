#pragma once
// The viewer's version, fixed when it is built. The process reports it as its package
// version, which the UI module shows and sends as its own.
#include <string_view>

namespace tarnwick::runner {

inline constexpr std::string_view kViewerVersion = TARNWICK_VIEWER_VERSION;

// Makes kViewerVersion the version the running application reports. Needs the
// application object (the window thread) to exist.
void announceProgramVersion();

}  // namespace tarnwick::runner
