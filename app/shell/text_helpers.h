#pragma once
// Small conversions that many of the viewer's sources use. A source takes them into its anonymous
// namespace with a using-declaration (using text_helpers::q;), so that sources compiled in one batch
// share one definition instead of each bringing its own of the same name.
#include <cctype>
#include <string>
#include <string_view>

#include <QString>

namespace tarnwick::app::text_helpers {

inline QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// ASCII lower case; other bytes are kept.
inline std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Without the ASCII white space at either end.
inline std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

}  // namespace tarnwick::app::text_helpers
