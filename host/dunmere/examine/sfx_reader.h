#pragma once
// Reader of EntraPass self-extracting backups (EP_Data.exe): proves the layout of the
// program image, its version resource, the stored-file table and the trailer with
// strictly bounded reads, and gives the trailer's facts. Nothing is extracted or run.
#include <cstdint>
#include <string>

#include "host/dunmere/examine/positional_source.h"
#include "platform/fs/context.h"
#include "platform/fs/failure.h"

namespace tarnwick::dunmere {

using platform::fs::Failure;
using platform::fs::Result;

struct SFXEvidence {
  std::string Format;
  std::string CreationVersion;
  std::string FullVersion;
  std::string Edition;
  std::uint64_t FileCount = 0;
  std::uint64_t DataStart = 0;
  std::uint64_t TableOffset = 0;
  std::uint64_t RecordSize = 0;
  std::uint64_t TrailerOffset = 0;
  bool StructurallyValidated = false;
};

// "invalid self-extracting backup structure"
const Failure& ErrSFXInvalid();
// "unrecognized self-extracting backup format"
const Failure& ErrSFXUnsupported();
// "self-extracting backup metadata limit"
const Failure& ErrSFXLimit();

inline constexpr std::uint64_t sfxQuickBytes = 131072;
inline constexpr std::uint64_t sfxMaximumRecords = 65536;

// Checks the image, the trailer and the region bounds, reading at most 131,072 bytes.
Result<SFXEvidence> ProbeSFX(const platform::fs::Context& ctx, PositionalSource* source, std::uint64_t size);
// The probe, then every record of the table.
Result<SFXEvidence> ValidateSFX(const platform::fs::Context& ctx, PositionalSource* source, std::uint64_t size);
Result<SFXEvidence> ReadSelfExtractingMetadata(const platform::fs::Context& ctx, PositionalSource* source,
                                               std::uint64_t size, bool thorough);

}  // namespace tarnwick::dunmere
