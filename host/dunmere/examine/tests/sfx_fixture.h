/*
 * Assembles a backup executable as one in-memory string and serves it back through a counting
 * source. buildSfx starts from the image, then appends the gap, the stored contents, the records
 * and the trailer in that order, because the records and the trailer hold absolute offsets that
 * are known only once the earlier bytes exist. SfxLayoutTable supplies positions and integer
 * width, while SfxOptions supplies the contents and the deliberate faults. StringSource keeps its
 * own data and tallies what a reader takes from it.
 */
#pragma once
// Builds files in the self-extracting backup layout: a small program image with a
// version resource, stored files, the record table and the trailer.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "host/dunmere/examine/positional_source.h"

namespace tarnwick::dunmere::testing {

// Positions are relative to the part that holds them: payload counts from the start of a record,
// version through size from the start of the trailer. footer and record are the full lengths of
// those parts.
struct SfxLayoutTable {
  const char* name;
  std::uint32_t magic;
  std::size_t footer, record, version, count, start, table, size, payload;
  bool wide;
  std::size_t integerBytes;
};

// Values are positional and must follow the order of the struct. Three integers start at payload
// and end where the record's two magic copies begin: 512 + 3 * 4 = 524 = 532 - 8. The four trailer
// integers fit the same way, from 1040 to 1056 = 1064 - 8.
inline const SfxLayoutTable kAnsi32{"kantech-ansi32", 0x12345678, 1064, 532, 868, 1040, 1044, 1048, 1052, 512, false, 4};
inline const SfxLayoutTable kAnsi64{"kantech-ansi64", 0x56781234, 1080, 544, 868, 1040, 1048, 1056, 1064, 512, false, 8};
inline const SfxLayoutTable kUnicode64{"kantech-unicode64", 0x43218765, 1960, 1056, 1736, 1920, 1928, 1936, 1944, 1024, true, 8};

struct SfxOptions {
  SfxLayoutTable layout = kAnsi32;
  std::string version = "4.10.123";
  std::string description = "EntraPass Self-Extracting Backup Utility";
  std::string product = "Entrapass Global/Corporate/Special Edition";
  std::string original = "SelfFileBackup.exe";
  // A second string table repeating the description (same or another value).
  std::string secondDescription;
  std::vector<std::string> files = {"Data.mdb", "Config.dat"};
  std::size_t gapAfterImage = 16;
  // Record tweaks: offset added to a record's start (gap or overlap), and a name override.
  int shiftRecord = -1;
  std::int64_t shiftBy = 0;
  // Zero means no override, so a trailer that really counts zero files must be patched into the
  // finished bytes.
  std::uint64_t countOverride = 0;
  std::int64_t dataStartShift = 0;
  bool nameFillsArea = false;
  bool trailingStoredByte = false;  // stored data ends before the table
};

// Stores the lowest byte first and grows the string with zeros when the field lies beyond its end.
// 0x10B in two bytes becomes 0B 01.
inline void put(std::string& b, std::size_t at, std::uint64_t v, std::size_t width) {
  if (b.size() < at + width) b.resize(at + width, '\0');
  for (std::size_t i = 0; i < width; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline std::string utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  out += std::string(2, '\0');
  return out;
}

inline void pad4(std::string& b) {
  while (b.size() % 4) b += '\0';
}

// One version-resource block.
inline std::string block(const std::string& key, std::uint16_t type, const std::string& value, std::size_t valueLength,
                         const std::vector<std::string>& children) {
  std::string b(6, '\0');
  b += utf16(key);
  pad4(b);
  b += value;
  for (const auto& c : children) {
    // Padding goes before a child, so it counts toward the parent's length and not the child's. As
    // children start on a multiple of four, alignment worked out inside a child still holds in the
    // parent.
    pad4(b);
    b += c;
  }
  // The header is filled last because the total length is known only now. It is a 16-bit field, so
  // a block must stay below 65,536 bytes.
  put(b, 0, b.size(), 2);
  put(b, 2, valueLength, 2);
  put(b, 4, type, 2);
  return b;
}

inline std::string stringBlock(const std::string& key, const std::string& text) {
  // Text lengths count characters with the terminator, not bytes: "SelfFileBackup.exe" gives 19
  // although its value takes 38 bytes.
  return block(key, 1, utf16(text), text.size() + 1, {});
}

inline std::string versionResource(const SfxOptions& s) {
  std::string fixed(52, '\0');
  put(fixed, 0, 0xFEEF04BD, 4);
  std::vector<std::string> tables{block("040904B0", 1, "", 0,
                                        {stringBlock("FileDescription", s.description), stringBlock("ProductName", s.product),
                                         stringBlock("OriginalFilename", s.original)})};
  if (!s.secondDescription.empty())
    tables.push_back(block("040C04B0", 1, "", 0, {stringBlock("FileDescription", s.secondDescription)}));
  return block("VS_VERSION_INFO", 0, fixed, 52, {block("StringFileInfo", 1, "", 0, tables)});
}

// The program image: DOS header, PE32 headers, one .rsrc section.
inline std::string image(const SfxOptions& s) {
  constexpr std::size_t pe = 64, opt = 224, rsrcFile = 512, rsrcRva = 0x1000;
  std::string b(rsrcFile, '\0');
  b[0] = 'M';
  b[1] = 'Z';
  put(b, 60, pe, 4);
  put(b, pe, 0x00004550, 4);
  put(b, pe + 4, 0x14C, 2);
  put(b, pe + 6, 1, 2);
  put(b, pe + 20, opt, 2);
  const std::size_t o = pe + 24;
  put(b, o, 0x10B, 2);
  put(b, o + 92, 16, 4);
  // Three directory levels of 16 + 8 bytes lead from the type through the name to the language, at
  // offsets 0, 24 and 48. The data entry follows at 72 and the resource at 72 + 16 = 88. The high
  // bit marks an entry that points to another directory.
  std::string rsrc(88, '\0');
  put(rsrc, 14, 1, 2);
  put(rsrc, 16, 16, 4);
  put(rsrc, 20, 0x80000000u | 24, 4);
  put(rsrc, 24 + 14, 1, 2);
  put(rsrc, 24 + 16, 1, 4);
  put(rsrc, 24 + 20, 0x80000000u | 48, 4);
  put(rsrc, 48 + 14, 1, 2);
  put(rsrc, 48 + 16, 0x409, 4);
  put(rsrc, 48 + 20, 72, 4);
  const std::string ver = versionResource(s);
  // The data entry needs an address in the loaded image, while the directory offsets count from
  // the section start: 0x1000 + 88 = 0x1058.
  put(rsrc, 72, rsrcRva + 88, 4);
  put(rsrc, 76, ver.size(), 4);
  rsrc += ver;
  while (rsrc.size() % 512) rsrc += '\0';
  put(b, o + 96 + 16, rsrcRva, 4);
  put(b, o + 96 + 20, rsrc.size(), 4);
  const std::size_t sec = o + opt;
  std::string name = ".rsrc";
  b.replace(sec, name.size(), name);
  put(b, sec + 8, rsrc.size(), 4);
  put(b, sec + 12, rsrcRva, 4);
  put(b, sec + 16, rsrc.size(), 4);
  put(b, sec + 20, rsrcFile, 4);
  b.resize(rsrcFile, '\0');
  return b + rsrc;
}

// Adds no terminator; the zero-filled record or trailer around the text provides it.
inline std::string versionUnits(const std::string& v, bool wide) {
  if (!wide) return v;
  std::string out;
  for (char c : v) {
    out += c;
    out += '\0';
  }
  return out;
}

inline std::string buildSfx(const SfxOptions& s) {
  const auto& l = s.layout;
  std::string out = image(s);
  out += std::string(s.gapAfterImage, 'G');
  const std::uint64_t dataStart = out.size();
  std::vector<std::uint64_t> starts;
  for (std::size_t i = 0; i < s.files.size(); ++i) {
    starts.push_back(out.size());
    out += "content of " + s.files[i];
  }
  std::vector<std::uint64_t> lengths;
  // Lengths are fixed before the optional trailing byte is added, so that byte belongs to no
  // record.
  for (std::size_t i = 0; i < s.files.size(); ++i)
    lengths.push_back((i + 1 < s.files.size() ? starts[i + 1] : out.size()) - starts[i]);
  if (s.trailingStoredByte) out += 'T';
  const std::uint64_t table = out.size();
  for (std::size_t i = 0; i < s.files.size(); ++i) {
    std::string rec(l.record, '\0');
    std::string nameBytes = s.nameFillsArea ? std::string(l.wide ? 768 : 384, 'N') : versionUnits(s.files[i], l.wide);
    rec.replace(0, nameBytes.size(), nameBytes);
    std::uint64_t start = starts[i];
    // Only the start moves and the length stays. A shift of 1 leaves a one-byte hole before the
    // file, and -1 makes it overlap the previous one.
    if (static_cast<int>(i) == s.shiftRecord) start = static_cast<std::uint64_t>(static_cast<std::int64_t>(start) + s.shiftBy);
    put(rec, l.payload, start, l.integerBytes);
    // The first length field holds twice the stored length, so the two cannot be confused
    // unnoticed: "content of Data.mdb" gives 38 and then 19.
    put(rec, l.payload + l.integerBytes, lengths[i] * 2, l.integerBytes);
    put(rec, l.payload + 2 * l.integerBytes, lengths[i], l.integerBytes);
    put(rec, l.record - 8, l.magic, 4);
    put(rec, l.record - 4, l.magic, 4);
    out += rec;
  }
  std::string trailer(l.footer, '\0');
  const std::string v = versionUnits(s.version, l.wide);
  trailer.replace(l.version, v.size(), v);
  put(trailer, l.count, s.countOverride ? s.countOverride : s.files.size(), l.integerBytes);
  put(trailer, l.start, static_cast<std::uint64_t>(static_cast<std::int64_t>(dataStart) + s.dataStartShift), l.integerBytes);
  put(trailer, l.table, table, l.integerBytes);
  put(trailer, l.size, l.record, l.integerBytes);
  put(trailer, l.footer - 8, l.magic, 4);
  put(trailer, l.footer - 4, l.magic, 4);
  return out + trailer;
}

// A positional source over bytes in memory.
class StringSource : public PositionalSource {
 public:
  explicit StringSource(std::string data) : data_(std::move(data)) {}
  // A request that crosses the end returns the bytes that exist together with an EndOfData
  // failure. With 10 bytes held, reading 8 at offset 6 yields 4.
  ReadOutcome ReadAt(std::span<char> buffer, std::int64_t offset) override {
    ++reads;
    const auto off = static_cast<std::size_t>(offset);
    const std::size_t n = off >= data_.size() ? 0 : std::min(buffer.size(), data_.size() - off);
    std::copy_n(data_.data() + off, n, buffer.data());
    bytes += n;
    if (n < buffer.size()) return {n, platform::fs::Failure::ofKind(platform::fs::FailureKind::EndOfData)};
    return {n, std::nullopt};
  }
  std::uint64_t size() const { return data_.size(); }
  std::string data_;
  std::uint64_t bytes = 0;
  int reads = 0;
};

}  // namespace tarnwick::dunmere::testing
