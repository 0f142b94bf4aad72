#pragma once
// Small conversions that many of the viewer's sources use. A source takes them into its anonymous
// namespace with a using-declaration (using text_helpers::q;), so that sources compiled in one batch
// share one definition instead of each bringing its own of the same name.
#include <string>
#include <string_view>

#include <QString>

namespace tarnwick::app::text_helpers {

inline QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Without the white space at either end, as a person sees it (Unicode's, as QString counts it); what
// needs no Qt and only ASCII white space uses base::asciiTrim.
inline std::string trimmedText(const std::string& s) { return QString::fromStdString(s).trimmed().toStdString(); }

}  // namespace tarnwick::app::text_helpers
