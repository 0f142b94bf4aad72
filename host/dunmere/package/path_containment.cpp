/*
 * Decides containment on the parsed form of two paths instead of their text. Both are normalised
 * and cut into a volume and elements, then compared element by element, so C:\sets\ab does not
 * count as inside C:\sets\a although the text begins alike.
 */
#include "host/dunmere/package/path_containment.h"

#include <string>
#include <vector>

#include "host/sessionfs/windows_names.h"

namespace tarnwick::dunmere {
namespace {

// Volume ("C:" or "\\server\share") and the elements after it of a cleaned path.
struct Split {
  std::string volume;
  std::vector<std::string> elements;
};

Split split(std::string_view path) {
  std::string clean = sessionfs::cleanWindowsPath(path);
  Split out;
  std::size_t pos = 0;
  if (clean.size() >= 2 && clean[1] == ':') {
    out.volume = clean.substr(0, 2);
    pos = 2;
  } else if (clean.starts_with("\\\\")) {
    // \\srv\share\x\y gives the volume \\srv\share and the elements x and y; with nothing after
    // the share, the whole text is the volume.
    auto server = clean.find('\\', 2);
    auto share = server == std::string::npos ? std::string::npos : clean.find('\\', server + 1);
    out.volume = clean.substr(0, share);
    pos = share == std::string::npos ? clean.size() : share;
  }
  while (pos < clean.size()) {
    auto next = clean.find('\\', pos);
    std::string element = clean.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    if (!element.empty()) out.elements.push_back(std::move(element));
    pos = next == std::string::npos ? clean.size() : next + 1;
  }
  return out;
}

}  // namespace

bool sameOrInside(std::string_view base, std::string_view target) {
  Split b = split(base), t = split(target);
  if (!sessionfs::equalFold(b.volume, t.volume)) return false;
  // A target with fewer elements cannot be inside base, and the loop below relies on this to index
  // t.elements within range.
  if (t.elements.size() < b.elements.size()) return false;
  for (std::size_t i = 0; i < b.elements.size(); ++i)
    if (!sessionfs::equalFold(b.elements[i], t.elements[i])) return false;
  return true;
}

}  // namespace tarnwick::dunmere
