#pragma once
// Fixed facts of the Windows desktop build that shared code branches on, and the
// sizes and colours that many pages share.
#include <cstdint>

#include <QMargins>
#include <QSize>

namespace tarnwick::app {

inline constexpr bool isDesktop = true;
inline constexpr bool isWindows = true;
inline constexpr bool isLinux = false;
inline constexpr bool isMacOS = false;
inline constexpr bool isAndroid = false;
inline constexpr bool isIOS = false;
inline constexpr bool isMobile = isAndroid || isIOS;

// The accent colour of the whole UI.
inline constexpr std::uint32_t kAccentColor = 0xFF0071FF;

// The application name of the technician's viewer, as the core reports it.
inline constexpr const char* kTechnicianAppName = "TarnwickTechnician";

inline constexpr double kWindowBorderWidth = 0.0;
QMargins kDragToResizeAreaPadding();

// The home page of an incoming-only build.
QSize imcomingOnlyHomeSize();
// The main window's size in an incoming-only build: the home size plus the frame.
QSize getIncomingOnlyHomeSize();
QSize getIncomingOnlySettingsSize();

// The resize edges of frameless windows: top-left, top and top-right.
enum class ResizeEdge { topLeft, top, topRight };
inline constexpr ResizeEdge windowManagerEnableResizeEdges[] = {ResizeEdge::topLeft, ResizeEdge::top,
                                                                 ResizeEdge::topRight};
inline constexpr ResizeEdge subWindowManagerEnableResizeEdges[] = {ResizeEdge::topLeft, ResizeEdge::top,
                                                                    ResizeEdge::topRight};

}  // namespace tarnwick::app
