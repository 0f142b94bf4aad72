/*
 * Turns JSON text into Prepared and VerificationReceipt values and writes receipts back out. The
 * parsers fill a fresh record through small typed readers, and the first member of a wrong type
 * discards the whole record. A missing member is no error, so a returned record does not prove
 * that a member was there: its field may just hold the default.
 */
#include "host/dunmere/worker/prepared_record.h"

#include <type_traits>
#include <nlohmann/json.hpp>

#include "base/json/json_text.h"
#include "base/json/strict_json.h"

namespace tarnwick::dunmere {
namespace {

using base::appendJsonString;
using base::Json;

// Each reader gives false for a member of the wrong type; a missing member keeps its default.
bool readString(const Json& o, const char* key, std::string& out) {
  auto it = o.find(key);
  if (it == o.end()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Takes only numbers written as integers: 3.0 is stored as floating point and refused.
template <typename Int>
bool readInt(const Json& o, const char* key, Int& out) {
  auto it = o.find(key);
  if (it == o.end()) return true;
  if (!it->is_number_integer()) return false;
  // The JSON library keeps non-negative parsed integers as unsigned, so they are read that way,
  // without a detour through int64_t that would spoil values above its maximum. A negative such as
  // -1 is refused below instead of wrapping to a huge number.
  if constexpr (std::is_unsigned_v<Int>) {
    if (it->is_number_unsigned()) {
      out = it->get<Int>();
      return true;
    }
    if (it->get<std::int64_t>() < 0) return false;
  }
  out = static_cast<Int>(it->get<std::int64_t>());
  return true;
}

bool readTime(const Json& o, const char* key, TimeValue& out) {
  auto it = o.find(key);
  if (it == o.end()) return true;
  if (!it->is_string()) return false;
  auto t = parseRfc3339(it->get<std::string>());
  if (!t) return false;
  out = *t;
  return true;
}

// Missing and null both succeed with `out` null, so callers must test the pointer as well as the
// result. It points into `o` and is valid only while that document lives.
bool readObject(const Json& o, const char* key, const Json*& out) {
  auto it = o.find(key);
  out = nullptr;
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_object()) return false;
  out = &*it;
  return true;
}

// Fills a local first, so `out` is untouched on failure. An empty object still yields a Version,
// with blank fields, which differs from no evidence.
bool readVersion(const Json& o, const char* key, VersionRef& out) {
  const Json* v = nullptr;
  if (!readObject(o, key, v)) return false;
  if (!v) return true;
  Version version;
  if (!readString(*v, "edition", version.Edition) || !readString(*v, "fullVersion", version.FullVersion) ||
      !readString(*v, "evidence", version.Evidence) || !readTime(*v, "observedAt", version.ObservedAt))
    return false;
  out = version;
  return true;
}

// May leave `m` partly filled when it gives false; parsePrepared then drops the whole record.
bool readManifest(const Json& o, Manifest& m) {
  if (!readInt(o, "schema", m.Schema) || !readString(o, "siteId", m.SiteID) || !readString(o, "hostId", m.HostID) ||
      !readString(o, "setName", m.SetName) || !readString(o, "kind", m.Kind) || !readTime(o, "inspectedAt", m.InspectedAt) ||
      !readVersion(o, "versionAtBackup", m.VersionAtBackup) ||
      !readVersion(o, "installedVersionObserved", m.InstalledVersionObserved) || !readInt(o, "bytes", m.Bytes))
    return false;
  auto files = o.find("files");
  // No list and a null list both mean no files.
  if (files == o.end() || files->is_null()) return true;
  if (!files->is_array()) return false;
  for (const auto& f : *files) {
    if (!f.is_object()) return false;
    Entry e;
    if (!readString(f, "path", e.Path) || !readInt(f, "bytes", e.Bytes) || !readString(f, "sha256", e.SHA256) ||
        !readTime(f, "modifiedAt", e.ModifiedAt))
      return false;
    m.Files.push_back(std::move(e));
  }
  return true;
}

}  // namespace

std::optional<Prepared> parsePrepared(std::string_view text) {
  auto json = base::parseStrict(text, {.maxBytes = kPreparedJsonLimit});
  if (!json) return std::nullopt;
  Prepared p;
  const Json* completion = nullptr;
  const Json* manifest = nullptr;
  if (!readString(*json, "siteId", p.SiteID) || !readString(*json, "hostId", p.HostID) || !readInt(*json, "epoch", p.Epoch) ||
      !readString(*json, "manifestSHA256", p.ManifestSHA256) || !readString(*json, "archiveSHA256", p.ArchiveSHA256) ||
      !readInt(*json, "archiveBytes", p.ArchiveBytes) || !readObject(*json, "completion", completion) ||
      !readObject(*json, "manifest", manifest))
    return std::nullopt;
  // Without a completion object the defaults stay; the same goes for the manifest below.
  if (completion && (!readString(*completion, "setName", p.Completion.SetName) ||
                     !readTime(*completion, "completedAt", p.Completion.CompletedAt) ||
                     !readString(*completion, "source", p.Completion.Source)))
    return std::nullopt;
  if (manifest && !readManifest(*manifest, p.Manifest)) return std::nullopt;
  return p;
}

// Written by hand in a fixed member order. The keys must match those parseReceipt looks up,
// because a renamed key would read back as a silent default and not as an error.
std::string receiptJson(const VerificationReceipt& r) {
  std::string out = "{\"verifiedAt\":";
  appendJsonString(out, formatRfc3339(r.VerifiedAt));
  out += ",\"archiveSHA256\":";
  appendJsonString(out, r.ArchiveSHA256);
  out += ",\"siteId\":";
  appendJsonString(out, r.SiteID);
  out += ",\"epoch\":" + std::to_string(r.Epoch) + "}\n";
  return out;
}

std::optional<VerificationReceipt> parseReceipt(std::string_view text) {
  auto json = base::parseStrict(text, {.maxBytes = kReceiptLimit});
  if (!json) return std::nullopt;
  VerificationReceipt r;
  if (!readTime(*json, "verifiedAt", r.VerifiedAt) || !readString(*json, "archiveSHA256", r.ArchiveSHA256) ||
      !readString(*json, "siteId", r.SiteID) || !readInt(*json, "epoch", r.Epoch))
    return std::nullopt;
  return r;
}

}  // namespace tarnwick::dunmere
