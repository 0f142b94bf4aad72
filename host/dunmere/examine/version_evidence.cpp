/*
 * Works out the EntraPass version and edition that a backup set records, and derives a content ID
 * from a manifest. A set's RegData.ini is tried first; only when it is absent is the version
 * stored in EP_Data.exe read, through wrappers that can charge the reads to a budget shared by one
 * scan. A record without an edition can be filled in later from RegData.ini, provided the file
 * still matches its manifest entry. MetadataCapture and MetadataHashVerifier form a pair: the
 * first hashes the spans it reads, the second hashes them again as the file streams past in order.
 */
#include "host/dunmere/examine/version_evidence.h"

#include <re2/re2.h>

#include <algorithm>
#include <chrono>

#include "base/encoding/base64.h"
#include "base/json/json_text.h"
#include "base/strings/ascii.h"
#include "host/dunmere/pending.h"
#include "host/sessionfs/path_ops.h"
#include "host/sessionfs/windows_names.h"

namespace tarnwick::dunmere {

using base::appendJsonString;
using platform::fs::fail;
using platform::fs::FailureKind;

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Lowercases ASCII letters and collapses inner whitespace, so "EntraPass   Corporate Edition"
// becomes "entrapass corporate edition", the form that editionOf compares with.
std::string normaliseSystem(std::string_view v) {
  std::string out;
  bool pendingSpace = false;
  for (char c : base::asciiTrim(v)) {
    if (isSpace(c)) {
      pendingSpace = true;
      continue;
    }
    // The space is held back until another character follows, so a run of whitespace yields a
    // single one.
    if (pendingSpace && !out.empty()) out += ' ';
    pendingSpace = false;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  }
  return out;
}

// Compares the whole name; anything else gives an empty edition, which RefreshBackupEdition treats
// as still missing.
std::string editionOf(const std::string& normalised) {
  if (normalised == "entrapass special edition") return "SE";
  if (normalised == "entrapass corporate edition") return "CE";
  if (normalised == "entrapass global edition") return "GE";
  return {};
}

const RE2& versionPattern() {
  static const RE2 re("^[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,5}$");
  return re;
}

}  // namespace

// Counts the keys under [Reference], across repeated headers too. A missing or repeated Version
// makes the content unusable, whereas a repeated System only drops the edition.
VersionRef BackupVersion(std::string_view content, const TimeValue& observedAt) {
  if (static_cast<std::int64_t>(content.size()) > kRegDataLimit) return std::nullopt;
  bool inReference = false;
  int versionKeys = 0, systemKeys = 0;
  std::string version, edition;
  std::size_t pos = 0;
  while (pos <= content.size()) {
    auto nl = content.find('\n', pos);
    std::string_view line = content.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (nl == std::string_view::npos && line.empty()) break;
    pos = nl == std::string_view::npos ? content.size() + 1 : nl + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The byte order mark has to go before the header test; otherwise a first line of [Reference]
    // would not start with '[' and its keys would be skipped.
    if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    line = base::asciiTrim(line);
    if (line.starts_with('[') && line.ends_with(']')) {
      inReference = sessionfs::lowerAscii(line) == "[reference]";
      continue;
    }
    const auto eq = line.find('=');
    if (eq == std::string_view::npos || !inReference) continue;
    const std::string_view key = base::asciiTrim(line.substr(0, eq));
    const std::string_view value = line.substr(eq + 1);
    if (sessionfs::equalFold(key, "System")) {
      ++systemKeys;
      edition = editionOf(normaliseSystem(value));
    } else if (sessionfs::equalFold(key, "Version")) {
      ++versionKeys;
      version = std::string(base::asciiTrim(value));
    }
  }
  // Three numeric parts are required: "8.10.123" passes, "8.10" does not.
  if (versionKeys != 1 || !RE2::FullMatch(version, versionPattern())) return std::nullopt;
  return Version{systemKeys == 1 ? edition : std::string(), version, "backup RegData.ini [Reference] Version", observedAt};
}

Version sfxBackupVersion(const SFXEvidence& evidence, const TimeValue& observedAt) {
  return Version{"", evidence.FullVersion, "backup EP_Data.exe " + evidence.Format + " stored Version", observedAt};
}

bool selfExtractingStructureError(const Failure& f) {
  return f.is(ErrSFXInvalid()) || f.is(ErrSFXUnsupported()) || f.is(ErrSFXLimit()) || f.hasKind(FailureKind::EndOfData) ||
         f.hasKind(FailureKind::UnexpectedEnd);
}

// A request larger than the remaining budget empties it, so smaller ones fail afterwards too: with
// 100 bytes left, a request for 150 fails, and so does a later one for 50. Otherwise only the
// bytes actually received are charged.
ReadOutcome BudgetMetadataReader::ReadAt(std::span<char> buffer, std::int64_t offset) {
  const auto n = static_cast<std::int64_t>(buffer.size());
  if (budget_ < n) {
    budget_ = 0;
    return {0, ErrSFXLimit()};
  }
  auto got = inner_.ReadAt(buffer, offset);
  budget_ -= static_cast<std::int64_t>(got.count);
  return got;
}

Result<SetVersion> readSetBackupVersion(const platform::fs::Context& ctx, sessionfs::Root& set, const TimeValue& observedAt,
                                        bool thorough, std::int64_t* budget) {
  if (auto e = ctx.err(); !e) return fail(e.error());
  // Requires room for the largest accepted RegData.ini before the set is touched, though only the
  // real size is charged later.
  if (budget && *budget < kRegDataLimit) return fail(ErrSFXLimit());
  auto marker = set.ReadDiscoveryMarker("RegData.ini", kRegDataLimit);
  // Only a missing RegData.ini leads to EP_Data.exe; other failures are returned further down.
  if (!marker && marker.error().hasKind(FailureKind::NotFound)) {
    std::optional<SFXEvidence> evidence;
    auto read = [&](sessionfs::MetadataReader& reader, std::int64_t size) -> platform::fs::Status {
      MetadataReaderSource source(reader);
      std::optional<BudgetMetadataReader> budgeted;
      PositionalSource* src = &source;
      if (budget) src = &budgeted.emplace(source, *budget);
      auto ev = ReadSelfExtractingMetadata(ctx, src, static_cast<std::uint64_t>(size), thorough);
      if (!ev) return fail(ev.error());
      evidence = *ev;
      return {};
    };
    auto st = thorough ? set.ReadLocalMetadata("EP_Data.exe", kThoroughSfxLimit, read)
                       : set.ReadDiscoveryMetadata("EP_Data.exe", read);
    if (!st) {
      // With neither file present the result is a success with no version and an empty source.
      if (st.error().hasKind(FailureKind::NotFound) && !evidence) return SetVersion{};
      return fail(st.error());
    }
    return SetVersion{sfxBackupVersion(*evidence, observedAt), "self-extracting-" + evidence->Format};
  }
  if (!marker) return fail(marker.error());
  if (budget) {
    const auto len = static_cast<std::int64_t>(marker->size());
    if (*budget < len) {
      *budget = 0;
      return fail(ErrSFXLimit());
    }
    *budget -= len;
  }
  // The version may be empty here while the source is set, which tells an unusable RegData.ini
  // from an absent one.
  SetVersion out{BackupVersion(*marker, observedAt), "directory-regdata"};
  if (auto e = ctx.err(); !e) return fail(e.error());
  return out;
}

// Host, times and version evidence stay out, so filling in an edition keeps the ID. Key order and
// file order are part of the hashed text; changing either gives a different ID.
std::string contentIdentityDocument(const Manifest& m) {
  std::string doc = "{\"Site\":";
  appendJsonString(doc, m.SiteID);
  doc += ",\"Set\":";
  appendJsonString(doc, m.SetName);
  doc += ",\"Files\":[";
  for (std::size_t i = 0; i < m.Files.size(); ++i) {
    const auto& f = m.Files[i];
    if (i) doc += ',';
    doc += "{\"Path\":";
    appendJsonString(doc, f.Path);
    doc += ",\"Bytes\":" + std::to_string(f.Bytes) + ",\"SHA256\":";
    appendJsonString(doc, f.SHA256);
    doc += '}';
  }
  doc += "]}";
  return doc;
}

Result<std::string> ContentID(const Manifest& m) { return base::hexEncode(base::sha256(contentIdentityDocument(m))); }

// Hands the record back as it came, with false, when there is no version, an edition is already
// set, the manifest lacks a single RegData.ini entry, or the file cannot be read.
std::pair<Prepared, bool> RefreshBackupEdition(std::string_view sourceFolder, Prepared prepared) {
  auto& version = prepared.Manifest.VersionAtBackup;
  if (!version || !version->Edition.empty()) return {std::move(prepared), false};
  const Entry* found = nullptr;
  int matches = 0;
  for (const auto& e : prepared.Manifest.Files) {
    if (sessionfs::equalFold(e.Path, "RegData.ini")) {
      ++matches;
      found = &e;
    }
  }
  if (matches != 1 || found->Bytes > kRegDataLimit) return {std::move(prepared), false};
  auto root = sessionfs::OpenRoot(sourceFolder);
  if (!root) return {std::move(prepared), false};
  std::string path = found->Path;
  std::replace(path.begin(), path.end(), '/', '\\');
  auto file = root->Open(path);
  if (!file) return {std::move(prepared), false};
  // One byte beyond the limit reveals growth: an entry of 131072 bytes whose file now has 131073
  // fails the size comparison below.
  std::string data(static_cast<std::size_t>(kRegDataLimit + 1), '\0');
  std::size_t total = 0;
  while (total < data.size()) {
    auto got = file->read(data.data() + total, data.size() - total);
    total += got.count;
    if (got.failure) {
      if (!got.failure->hasKind(FailureKind::EndOfData)) return {std::move(prepared), false};
      break;
    }
  }
  data.resize(total);
  // Ties the bytes just read to the manifest entry, so the edition comes from the same content
  // that was inspected.
  if (static_cast<std::int64_t>(total) != found->Bytes || base::hexEncode(base::sha256(data)) != found->SHA256)
    return {std::move(prepared), false};
  auto fresh = BackupVersion(data, TimeValue::fromSystem(std::chrono::system_clock::now()));
  if (!fresh || fresh->Edition.empty() || fresh->FullVersion != version->FullVersion) return {std::move(prepared), false};
  // Replaces the whole record, so ObservedAt moves to the present as well.
  version = fresh;
  return {std::move(prepared), true};
}

MetadataHashVerifier::MetadataHashVerifier(std::vector<MetadataSpan> spans) : spans_(std::move(spans)) {
  // Write admits spans with one forward-moving index, which needs them ordered by start.
  std::stable_sort(spans_.begin(), spans_.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
}

// Blocks must arrive in file order without gaps, since position_ merely counts bytes. Spans may
// overlap, as each has its own hash. With position_ at 100 and a 50-byte block, a span from 120 to
// 200 takes 30 bytes from index 20, and its other 50 from later blocks.
Result<std::size_t> MetadataHashVerifier::Write(std::string_view bytes) {
  const std::int64_t end = position_ + static_cast<std::int64_t>(bytes.size());
  while (next_ < spans_.size() && spans_[next_].start < end) active_.push_back({spans_[next_++], base::Sha256Stream()});
  for (auto it = active_.begin(); it != active_.end();) {
    const std::int64_t from = std::max(it->span.start, position_);
    const std::int64_t to = std::min(it->span.end, end);
    if (to > from) it->sha.update(bytes.substr(static_cast<std::size_t>(from - position_), static_cast<std::size_t>(to - from)));
    if (it->span.end <= end) {
      if (it->sha.finish() != it->span.digest) return fail(backupPending("backup metadata changed while hashing"));
      it = active_.erase(it);
    } else {
      ++it;
    }
  }
  position_ = end;
  return bytes.size();
}

// Call it after the last Write: a file that ended early leaves spans waiting or half hashed, which
// Write alone does not report.
platform::fs::Status MetadataHashVerifier::complete() const {
  if (next_ != spans_.size() || !active_.empty()) return fail(backupPending("backup metadata was not fully hashed"));
  return {};
}

ReadOutcome MetadataCapture::ReadAt(std::span<char> buffer, std::int64_t offset) {
  auto got = file_.readAt(buffer.data(), buffer.size(), offset);
  // Only full reads without a failure are recorded; a partial read is passed on but gets no span.
  if (!got.failure && got.count == buffer.size() && got.count > 0)
    spans_.push_back({offset, offset + static_cast<std::int64_t>(got.count),
                      base::sha256(std::string_view(buffer.data(), got.count))});
  return got;
}

// Hands over a copy of the spans, so reads made after this call are not covered.
MetadataHashVerifier MetadataCapture::verifier() const { return MetadataHashVerifier(spans_); }

}  // namespace tarnwick::dunmere
