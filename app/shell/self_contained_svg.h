#pragma once
// Whether an SVG from outside can be drawn without reaching anything beyond its own bytes.
#include <string>
#include <string_view>

namespace tarnwick::app {

// Empty when `source` parses as XML whose every reference stays inside it: each `href`
// (in any namespace) is a `#` fragment or a `data:` PNG, JPEG or GIF; each `url(...)` in an
// attribute or a style sheet is a fragment; no style sheet imports; no DTD with an internal
// subset, no entity reference, no processing instruction. Otherwise the reason, for the log.
// The renderer resolves any other reference as a local file, so an SVG from a server is
// drawn only when this answers empty.
std::string svgOutsideReference(std::string_view source);

}  // namespace tarnwick::app
