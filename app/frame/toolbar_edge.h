#pragma once
// The edge of a session view that the floating toolbar is docked to, stored by its name.
#include <string>

namespace tarnwick::app {

enum class ToolbarEdge { top, right, bottom, left };

inline bool isHorizontalEdge(ToolbarEdge edge) { return edge == ToolbarEdge::top || edge == ToolbarEdge::bottom; }

// "top", "right", "bottom" or "left".
inline const char* toolbarEdgeName(ToolbarEdge edge) {
  switch (edge) {
    case ToolbarEdge::right:
      return "right";
    case ToolbarEdge::bottom:
      return "bottom";
    case ToolbarEdge::left:
      return "left";
    case ToolbarEdge::top:
      break;
  }
  return "top";
}

// "right", "bottom" and "left" give those edges; anything else, none included, the top.
inline ToolbarEdge parseToolbarEdge(const std::string& text) {
  if (text == "right") return ToolbarEdge::right;
  if (text == "bottom") return ToolbarEdge::bottom;
  if (text == "left") return ToolbarEdge::left;
  return ToolbarEdge::top;
}

}  // namespace tarnwick::app
