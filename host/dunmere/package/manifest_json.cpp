/*
 * Renders manifests and prepared records as JSON by appending to one string. The member helpers
 * write a name and a value but no commas; the callers place those, so adding or moving a member
 * means adjusting the separators too. Manifests come out compact, while a prepared record embeds
 * that compact text and is then indented as a whole.
 */
#include "host/dunmere/package/manifest_json.h"

#include "base/json/json_text.h"
#include "host/dunmere/time_value.h"

namespace tarnwick::dunmere {
namespace {

using base::appendJsonString;

void key(std::string& out, std::string_view name) {
  appendJsonString(out, name);
  out += ':';
}

void stringMember(std::string& out, std::string_view name, std::string_view value) {
  key(out, name);
  appendJsonString(out, value);
}

void timeMember(std::string& out, std::string_view name, const TimeValue& t) { stringMember(out, name, formatRfc3339(t)); }

// An absent version is written as null rather than left out, so the member is present either way.
void versionMember(std::string& out, std::string_view name, const VersionRef& v) {
  key(out, name);
  if (!v) {
    out += "null";
    return;
  }
  out += '{';
  stringMember(out, "edition", v->Edition);
  out += ',';
  stringMember(out, "fullVersion", v->FullVersion);
  out += ',';
  stringMember(out, "evidence", v->Evidence);
  out += ',';
  timeMember(out, "observedAt", v->ObservedAt);
  out += '}';
}

void appendEntry(std::string& out, const Entry& e) {
  out += '{';
  stringMember(out, "path", e.Path);
  out += ',';
  key(out, "bytes");
  out += std::to_string(e.Bytes);
  out += ',';
  stringMember(out, "sha256", e.SHA256);
  out += ',';
  timeMember(out, "modifiedAt", e.ModifiedAt);
  out += '}';
}

}  // namespace

// Members follow a fixed order, so equal manifests give identical bytes; reordering them changes
// the text for anything that hashes or compares it. An empty file list becomes "[]".
std::string manifestJson(const Manifest& m) {
  std::string out = "{";
  key(out, "schema");
  out += std::to_string(m.Schema);
  out += ',';
  stringMember(out, "siteId", m.SiteID);
  out += ',';
  stringMember(out, "hostId", m.HostID);
  out += ',';
  stringMember(out, "setName", m.SetName);
  out += ',';
  stringMember(out, "kind", m.Kind);
  out += ',';
  timeMember(out, "inspectedAt", m.InspectedAt);
  out += ',';
  versionMember(out, "versionAtBackup", m.VersionAtBackup);
  out += ',';
  versionMember(out, "installedVersionObserved", m.InstalledVersionObserved);
  out += ',';
  key(out, "files");
  out += '[';
  for (std::size_t i = 0; i < m.Files.size(); ++i) {
    if (i > 0) out += ',';
    appendEntry(out, m.Files[i]);
  }
  out += "],";
  key(out, "bytes");
  out += std::to_string(m.Bytes);
  out += '}';
  return out;
}

// The embedded manifest is indented along with the rest, so its bytes here differ from what
// manifestJson returns alone.
std::string preparedJson(const Prepared& p) {
  std::string out = "{";
  stringMember(out, "siteId", p.SiteID);
  out += ',';
  stringMember(out, "hostId", p.HostID);
  out += ',';
  key(out, "epoch");
  out += std::to_string(p.Epoch);
  out += ',';
  stringMember(out, "manifestSHA256", p.ManifestSHA256);
  out += ',';
  stringMember(out, "archiveSHA256", p.ArchiveSHA256);
  out += ',';
  key(out, "archiveBytes");
  out += std::to_string(p.ArchiveBytes);
  out += ',';
  key(out, "completion");
  out += '{';
  stringMember(out, "setName", p.Completion.SetName);
  out += ',';
  timeMember(out, "completedAt", p.Completion.CompletedAt);
  out += ',';
  stringMember(out, "source", p.Completion.Source);
  out += "},";
  key(out, "manifest");
  out += manifestJson(p.Manifest);
  out += '}';
  return indentJson(out);
}

// Expects compact, balanced JSON: existing whitespace outside strings is copied through, and a
// stray closing bracket would drive depth negative, which turns into a huge padding count. For
// {"a":[1,2]} the values 1 and 2 each get a line with four spaces, and the closing ']' gets two.
std::string indentJson(std::string_view in) {
  std::string out;
  out.reserve(in.size() * 2);
  int depth = 0;
  bool inString = false;
  auto newline = [&] {
    out += '\n';
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
  };
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (inString) {
      out += c;
      // Copies an escaped character along with its backslash, so the quote in "a\"b" does not end
      // the string.
      if (c == '\\' && i + 1 < in.size()) out += in[++i];
      else if (c == '"') inString = false;
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        out += c;
        break;
      case '{':
      case '[':
        out += c;
        // Empty objects and arrays stay on one line and leave the depth alone.
        if (i + 1 < in.size() && (in[i + 1] == '}' || in[i + 1] == ']')) {
          out += in[++i];
          break;
        }
        ++depth;
        newline();
        break;
      case '}':
      case ']':
        // Lowered before the line break, so the closing bracket lines up with the line that opened
        // it.
        --depth;
        newline();
        out += c;
        break;
      case ',':
        out += c;
        newline();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace tarnwick::dunmere
