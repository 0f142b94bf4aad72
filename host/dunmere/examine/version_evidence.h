#pragma once
// EntraPass version and edition evidence of a backup set (RegData.ini, or the stored
// version of EP_Data.exe), and the content identity of a manifest.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "host/dunmere/manifest.h"
#include "host/dunmere/prepared.h"
#include "host/dunmere/examine/sfx_reader.h"
#include "base/encoding/sha256_stream.h"
#include "host/dunmere/version.h"
#include "host/sessionfs/root.h"

namespace tarnwick::dunmere {

inline constexpr std::int64_t kRegDataLimit = 131072;
inline constexpr std::int64_t kThoroughSfxLimit = 69337088;
// Shared read budget of one scan.
inline constexpr std::int64_t kScanMetadataBudget = 134217728;

// Parses RegData.ini content; no evidence for unusable content.
VersionRef BackupVersion(std::string_view content, const TimeValue& observedAt);

struct SetVersion {
  VersionRef version;
  std::string source;  // "directory-regdata", "self-extracting-<format>" or empty
};

// Reads a set's evidence through its root; budget (optional) is shared by one scan.
Result<SetVersion> readSetBackupVersion(const platform::fs::Context& ctx, sessionfs::Root& set, const TimeValue& observedAt,
                                        bool thorough, std::int64_t* budget);

Version sfxBackupVersion(const SFXEvidence& evidence, const TimeValue& observedAt);

// A broken or foreign self-extracting file (structure failures and end of data).
bool selfExtractingStructureError(const Failure& f);

// SHA-256 (lowercase hex) of the identity document of site, set name and files.
Result<std::string> ContentID(const Manifest& m);
// The identity document itself.
std::string contentIdentityDocument(const Manifest& m);

// Fills a missing edition from the set's unchanged RegData.ini; the record and whether
// it changed.
std::pair<Prepared, bool> RefreshBackupEdition(std::string_view sourceFolder, Prepared prepared);

// Positional reads charged to a shared budget.
class BudgetMetadataReader : public PositionalSource {
 public:
  BudgetMetadataReader(PositionalSource& inner, std::int64_t& budget) : inner_(inner), budget_(budget) {}
  ReadOutcome ReadAt(std::span<char> buffer, std::int64_t offset) override;

 private:
  PositionalSource& inner_;
  std::int64_t& budget_;
};

// Bridges the bounded metadata reader of a root to the self-extracting reader.
class MetadataReaderSource : public PositionalSource {
 public:
  explicit MetadataReaderSource(sessionfs::MetadataReader& r) : r_(r) {}
  ReadOutcome ReadAt(std::span<char> buffer, std::int64_t offset) override { return r_.ReadAt(buffer, offset); }

 private:
  sessionfs::MetadataReader& r_;
};

struct MetadataSpan {
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::string digest;
};

// Checks, while the whole file streams through it, that every captured span still
// hashes as it did when it was parsed.
class MetadataHashVerifier {
 public:
  explicit MetadataHashVerifier(std::vector<MetadataSpan> spans);
  Result<std::size_t> Write(std::string_view bytes);
  platform::fs::Status complete() const;

 private:
  struct Active {
    MetadataSpan span;
    base::Sha256Stream sha;
  };
  std::vector<MetadataSpan> spans_;
  std::vector<Active> active_;
  std::size_t next_ = 0;
  std::int64_t position_ = 0;
};

// Records the spans that the self-extracting reader read from an open file.
class MetadataCapture : public PositionalSource {
 public:
  explicit MetadataCapture(const platform::fs::OpenFile& file) : file_(file) {}
  ReadOutcome ReadAt(std::span<char> buffer, std::int64_t offset) override;
  MetadataHashVerifier verifier() const;

 private:
  const platform::fs::OpenFile& file_;
  std::vector<MetadataSpan> spans_;
};

}  // namespace tarnwick::dunmere
