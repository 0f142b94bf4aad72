#pragma once
// Small conversions that many of the viewer's sources use. A source takes them into its anonymous
// namespace with a using-declaration (using text_helpers::q;), so that sources compiled in one batch
// share one definition instead of each bringing its own of the same name.
#include <cctype>
#include <string>

#include <QString>

namespace tarnwick::app::text_helpers {

inline QString q(const std::string& s) { return QString::fromStdString(s); }

// ASCII lower case; other bytes are kept.
inline std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace tarnwick::app::text_helpers
