/*
 * Proves a self-extracting backup by reading its structures from both ends of the file. PeCheck
 * follows the headers to the version resource and works out where the program image ends; the
 * probe then reads the trailer from the end of the file and requires stored data, table and
 * trailer to follow the image in that order. Full validation runs the probe and goes on to walk
 * the table with the same SfxReader, so one running byte count covers all its reads.
 */
#include "host/dunmere/examine/sfx_reader.h"

#include "base/encoding/utf8.h"

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace tarnwick::dunmere {

using platform::fs::fail;
using platform::fs::Status;

const Failure& ErrSFXInvalid() {
  static const Failure f("invalid self-extracting backup structure");
  return f;
}
const Failure& ErrSFXUnsupported() {
  static const Failure f("unrecognized self-extracting backup format");
  return f;
}
const Failure& ErrSFXLimit() {
  static const Failure f("self-extracting backup metadata limit");
  return f;
}

namespace {

// footer and record are byte lengths. version, count, start, table and size are offsets within the
// trailer, while payload is an offset within a table record.
struct SfxLayout {
  const char* name;
  std::uint32_t magic;
  std::uint64_t footer;
  std::uint64_t record;
  std::uint64_t version;
  std::uint64_t count;
  std::uint64_t start;
  std::uint64_t table;
  std::uint64_t size;
  std::uint64_t payload;
  bool wide;
  std::uint64_t integerBytes;
};

// In each row the last integer ends where the two closing magic words begin: 1052 + 4 = 1064 - 8,
// 1064 + 8 = 1080 - 8 and 1944 + 8 = 1960 - 8.
constexpr std::array<SfxLayout, 3> sfxLayouts{{
    {"kantech-ansi32", 0x12345678, 1064, 532, 868, 1040, 1044, 1048, 1052, 512, false, 4},
    {"kantech-ansi64", 0x56781234, 1080, 544, 868, 1040, 1048, 1056, 1064, 512, false, 8},
    {"kantech-unicode64", 0x43218765, 1960, 1056, 1736, 1920, 1928, 1936, 1944, 1024, true, 8},
}};

// Does not test the range: the caller must hold at + width bytes. The cast to unsigned char keeps
// bytes of 0x80 and above from being sign-extended over the higher ones.
std::uint64_t le(std::string_view b, std::size_t at, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return v;
}
std::uint32_t u32(std::string_view b, std::size_t at) { return static_cast<std::uint32_t>(le(b, at, 4)); }
std::uint16_t u16(std::string_view b, std::size_t at) { return static_cast<std::uint16_t>(le(b, at, 2)); }

class SfxReader {
 public:
  SfxReader(const platform::fs::Context& ctx, PositionalSource* src, std::uint64_t size, std::uint64_t limit)
      : ctx_(ctx), src_(src), size_(size), limit_(limit) {}

  Result<std::string> read(std::uint64_t offset, std::uint64_t n) {
    if (auto e = ctx_.err(); !e) return fail(e.error());
    // offset is compared first so that size_ - offset cannot wrap. The cap keeps one read, and its
    // buffer, to 64 KiB.
    if (n > 65536 || offset > size_ || n > size_ - offset) return fail(ErrSFXInvalid());
    if (limit_ < bytes_ || n > limit_ - bytes_) return fail(ErrSFXLimit());
    std::string buf(static_cast<std::size_t>(n), '\0');
    auto got = src_->ReadAt(std::span<char>(buf.data(), buf.size()), static_cast<std::int64_t>(offset));
    // Bytes are charged before the outcome is looked at, so failed reads use up the budget too.
    bytes_ += got.count;
    if (got.failure) return fail(*got.failure);
    if (got.count < n) return fail(platform::fs::FailureKind::UnexpectedEnd);
    if (auto e = ctx_.err(); !e) return fail(e.error());
    return buf;
  }
  std::uint64_t size() const { return size_; }
  // Bytes already read stay counted against the new limit.
  void setLimit(std::uint64_t limit) { limit_ = limit; }

 private:
  const platform::fs::Context& ctx_;
  PositionalSource* src_;
  std::uint64_t size_;
  std::uint64_t bytes_ = 0;
  std::uint64_t limit_;
};

// size is the length stored in the file, not the length in memory, so an address inside a section
// has file bytes behind it.
struct Section {
  std::uint64_t rva = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
};

struct ResourceEntry {
  std::uint32_t id = 0;
  std::uint32_t target = 0;
};

// UTF-16LE units to UTF-8; unpaired surrogates become U+FFFD.
std::string utf8FromUnits(const std::vector<std::uint16_t>& units) {
  std::string out;
  auto put = [&](std::uint32_t cp) { base::appendUtf8(out, static_cast<char32_t>(cp)); };
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint32_t u = units[i];
    // A pair gives one code point: D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      put(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      put(0xFFFD);
    } else {
      put(u);
    }
  }
  return out;
}

// Text of 16-bit units from start up to the first zero unit before end; gives the text
// and the position after the zero unit.
Result<std::pair<std::string, std::size_t>> sfxWideString(std::string_view data, std::size_t start, std::size_t end) {
  std::vector<std::uint16_t> units;
  for (std::size_t i = start; i + 2 <= end; i += 2) {
    const auto u = u16(data, i);
    if (u == 0) return std::pair{utf8FromUnits(units), i + 2};
    units.push_back(u);
  }
  return fail(ErrSFXInvalid());
}

std::size_t align4(std::size_t v) { return (v + 3) & ~static_cast<std::size_t>(3); }

struct VersionStrings {
  std::optional<std::string> description;
  std::optional<std::string> product;
  std::optional<std::string> original;
};

class VersionWalk {
 public:
  explicit VersionWalk(std::string_view data) : data_(data) {}

  // Parses one block: three 16-bit words (length, value length, type), a zero-ended key, a value
  // and child blocks, with the value and each child on a 4-byte boundary. Returns the end of the
  // block without padding. path holds the keys of the enclosing blocks and is as before after a
  // success.
  Result<std::size_t> walk(std::size_t start, std::size_t end, int depth, std::vector<std::string>& path) {
    if (++blocks_ > 256 || depth > 4) return fail(ErrSFXLimit());
    if (end > data_.size() || end < start || end - start < 6) return fail(ErrSFXInvalid());
    const std::size_t length = u16(data_, start);
    const std::size_t valueLength = u16(data_, start + 2);
    const std::uint16_t type = u16(data_, start + 4);
    if (length < 6 || length > end - start) return fail(ErrSFXInvalid());
    const std::size_t stop = start + length;
    auto key = sfxWideString(data_, start + 6, stop);
    if (!key) return fail(key.error());
    if (type != 0 && type != 1) return fail(ErrSFXInvalid());
    // Text values are measured in 16-bit units and binary ones in bytes, so a value length of 10
    // means 20 bytes for type 1 and 10 for type 0.
    const std::size_t valueBytes = type == 1 ? valueLength * 2 : valueLength;
    const std::size_t valueStart = align4(key->second);
    if (valueStart > stop || valueBytes > stop - valueStart) return fail(ErrSFXInvalid());
    const std::size_t valueEnd = valueStart + valueBytes;
    const std::string& name = key->first;
    if (depth == 0 && (name != "VS_VERSION_INFO" || type != 0 || valueLength != 52 || u32(data_, valueStart) != 0xFEEF04BD))
      return fail(ErrSFXInvalid());
    // The third key names a string table and is not tested, so the strings of any language table
    // reach keep.
    if (depth == 3 && path.size() == 3 && path[0] == "VS_VERSION_INFO" && path[1] == "StringFileInfo") {
      if (auto st = keep(name, type, valueStart, valueEnd, valueBytes); !st) return fail(st.error());
    }
    path.push_back(name);
    std::size_t child = align4(valueEnd);
    while (child < stop) {
      // Too short for another block header, so only zero padding may remain.
      if (stop - child < 6) {
        for (std::size_t i = child; i < stop; ++i)
          if (data_[i] != 0) return fail(ErrSFXInvalid());
        break;
      }
      auto next = walk(child, stop, depth + 1, path);
      if (!next) return fail(next.error());
      if (*next <= child) return fail(ErrSFXInvalid());
      child = align4(*next);
    }
    path.pop_back();
    return stop;
  }

  VersionStrings strings;

 private:
  Status keep(const std::string& name, std::uint16_t type, std::size_t valueStart, std::size_t valueEnd, std::size_t valueBytes) {
    std::optional<std::string>* slot = name == "FileDescription" ? &strings.description
                                       : name == "ProductName"   ? &strings.product
                                       : name == "OriginalFilename" ? &strings.original
                                                                    : nullptr;
    if (!slot) return {};
    if (type != 1 || valueBytes < 2) return fail(ErrSFXInvalid());
    auto text = sfxWideString(data_, valueStart, valueEnd);
    if (!text) return fail(text.error());
    // A string repeated in several tables must have the same text, or there would be no single
    // value to judge.
    if (*slot && **slot != text->first) return fail(ErrSFXInvalid());
    *slot = text->first;
    return {};
  }

  std::string_view data_;
  int blocks_ = 0;
};

bool equalFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lo = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lo(a[i]) != lo(b[i])) return false;
  }
  return true;
}

// Checks the program image through a borrowed reader, which must outlive it. imageEnd fills the
// section list and resource range that the private methods depend on, so it has to run first, and
// once, since it appends to the section list.
class PeCheck {
 public:
  explicit PeCheck(SfxReader& r) : r_(r) {}

  // The end is the greatest of three: the end of the section table, of each section's file data
  // and of the certificate data.
  Result<std::uint64_t> imageEnd() {
    auto dos = r_.read(0, 64);
    if (!dos) return fail(dos.error());
    if (dos->substr(0, 2) != "MZ") return fail(ErrSFXUnsupported());
    // The word at 60 gives the position of the PE header, whose first 24 bytes are the signature
    // and the file header.
    const std::uint64_t pe = u32(*dos, 60);
    if (pe < 64 || pe > 1048576) return fail(ErrSFXInvalid());
    auto head = r_.read(pe, 24);
    if (!head) return fail(head.error());
    if (u32(*head, 0) != 0x00004550) return fail(ErrSFXUnsupported());
    const std::uint64_t sections = u16(*head, 6);
    const std::uint64_t optSize = u16(*head, 20);
    if (sections < 1 || sections > 96 || optSize < 120 || optSize > 512) return fail(ErrSFXInvalid());
    auto opt = r_.read(pe + 24, optSize);
    if (!opt) return fail(opt.error());
    std::uint64_t dirs = 0, countAt = 0;
    switch (u16(*opt, 0)) {
      // The directories start at 96 in a PE32 image and at 112 in PE32+, each time right after
      // their 4-byte count.
      case 0x10B: dirs = 96; countAt = 92; break;
      case 0x20B: dirs = 112; countAt = 108; break;
      default: return fail(ErrSFXUnsupported());
    }
    // Entries are 8 bytes, so dirs + 40 covers the first five: the third, at 16, is the resources
    // and the fifth, at 32, the certificates.
    if (optSize < dirs + 40 || u32(*opt, countAt) < 5) return fail(ErrSFXInvalid());
    resource_ = u32(*opt, dirs + 16);
    resourceSize_ = u32(*opt, dirs + 20);
    if (resource_ == 0 || resourceSize_ == 0) return fail(ErrSFXUnsupported());
    const std::uint64_t tableAt = pe + 24 + optSize;
    auto table = r_.read(tableAt, 40 * sections);
    if (!table) return fail(table.error());
    std::uint64_t end = tableAt + 40 * sections;
    for (std::uint64_t i = 0; i < sections; ++i) {
      const std::uint64_t rva = u32(*table, 40 * i + 12);
      const std::uint64_t raw = u32(*table, 40 * i + 16);
      const std::uint64_t ptr = u32(*table, 40 * i + 20);
      if (ptr > r_.size() || raw > r_.size() - ptr) return fail(ErrSFXInvalid());
      sections_.push_back({rva, raw, ptr});
      end = std::max(end, ptr + raw);
    }
    // Unlike the other directories, this one holds a file offset, so it is compared with the file
    // size and not mapped through a section.
    const std::uint64_t certAt = u32(*opt, dirs + 32);
    const std::uint64_t certSize = u32(*opt, dirs + 36);
    if (certAt == 0) {
      if (certSize != 0) return fail(ErrSFXInvalid());
    } else {
      if (certSize < 8 || certAt > r_.size() || certSize > r_.size() - certAt) return fail(ErrSFXInvalid());
      end = std::max(end, certAt + certSize);
    }
    if (auto st = checkVersionResource(); !st) return fail(st.error());
    return end;
  }

 private:
  // Exactly one section must hold the whole range; none or two overlapping ones are refused. With
  // a section at rva 0x3000 and offset 0x1800, address 0x3010 maps to 0x1810.
  Result<std::uint64_t> fileOffset(std::uint64_t address, std::uint64_t n) const {
    std::optional<std::uint64_t> found;
    int holders = 0;
    for (const auto& s : sections_) {
      if (s.rva <= address && address - s.rva <= s.size && n <= s.size - (address - s.rva)) {
        ++holders;
        found = s.offset + (address - s.rva);
      }
    }
    if (holders != 1) return fail(ErrSFXInvalid());
    return *found;
  }

  // relative counts from the start of the resource directory and may not leave it, even where the
  // section goes on.
  Result<std::string> resourceRead(std::uint64_t relative, std::uint64_t n) {
    if (relative > resourceSize_ || n > resourceSize_ - relative) return fail(ErrSFXInvalid());
    auto at = fileOffset(resource_ + relative, n);
    if (!at) return fail(at.error());
    return r_.read(*at, n);
  }

  Result<std::vector<ResourceEntry>> entries(std::uint64_t relative) {
    auto head = resourceRead(relative, 16);
    if (!head) return fail(head.error());
    const std::uint64_t count = static_cast<std::uint64_t>(u16(*head, 12)) + u16(*head, 14);
    if (count > 256) return fail(ErrSFXLimit());
    auto raw = resourceRead(relative + 16, count * 8);
    if (!raw) return fail(raw.error());
    std::vector<ResourceEntry> out;
    for (std::uint64_t i = 0; i < count; ++i) out.push_back({u32(*raw, 8 * i), u32(*raw, 8 * i + 4)});
    return out;
  }

  Status checkVersionResource() {
    auto root = entries(0);
    if (!root) return fail(root.error());
    std::optional<std::uint32_t> target;
    int matches = 0;
    for (const auto& e : *root) {
      if (e.id == 16) {
        ++matches;
        target = e.target;
      }
    }
    if (matches != 1) return fail(ErrSFXUnsupported());
    // The top bit of a target means another directory, the rest being its offset. The first entry
    // is taken at each level, and three levels at most keep directories that point at each other
    // from looping for ever.
    for (int steps = 0; *target & 0x80000000u; ++steps) {
      if (steps == 3) return fail(ErrSFXInvalid());
      auto sub = entries(*target & 0x7FFFFFFFu);
      if (!sub) return fail(sub.error());
      if (sub->empty()) return fail(ErrSFXInvalid());
      target = sub->front().target;
    }
    auto entry = resourceRead(*target, 16);
    if (!entry) return fail(entry.error());
    // This address is an rva of its own, not relative to the resource directory, so it goes
    // straight to fileOffset.
    const std::uint64_t address = u32(*entry, 0);
    const std::uint64_t size = u32(*entry, 4);
    // 92 is the smallest outer block: 6 bytes of header and 32 of key make 38, aligned to 40, plus
    // 52 of fixed data.
    if (size < 92 || size > 65536) return fail(ErrSFXLimit());
    auto at = fileOffset(address, size);
    if (!at) return fail(at.error());
    auto data = r_.read(*at, size);
    if (!data) return fail(data.error());
    VersionWalk walk(*data);
    std::vector<std::string> path;
    if (auto st = walk.walk(0, data->size(), 0, path); !st) return fail(st.error());
    const auto& s = walk.strings;
    if (s.description.value_or("") != "EntraPass Self-Extracting Backup Utility" ||
        s.product.value_or("") != "Entrapass Global/Corporate/Special Edition" ||
        !equalFoldAscii(s.original.value_or(""), "SelfFileBackup.exe"))
      return fail(ErrSFXUnsupported());
    return {};
  }

  SfxReader& r_;
  std::vector<Section> sections_;
  std::uint64_t resource_ = 0;
  std::uint64_t resourceSize_ = 0;
};

// Twelve units are looked at and one must be the zero, so the text has at most 11 characters. It
// must be two to four groups of digits, each up to 65535: 8.10.2 passes, 8 and 8..2 do not.
Result<std::string> sfxVersion(std::string_view trailer, std::size_t offset, bool wide) {
  std::string text;
  bool ended = false;
  for (std::size_t i = 0; i < 12; ++i) {
    const std::uint32_t unit = wide ? u16(trailer, offset + 2 * i) : static_cast<unsigned char>(trailer[offset + i]);
    if (unit == 0) {
      ended = true;
      break;
    }
    if (unit != '.' && (unit < '0' || unit > '9')) return fail(ErrSFXUnsupported());
    text += static_cast<char>(unit);
  }
  if (!ended) return fail(ErrSFXInvalid());
  std::vector<std::string_view> parts;
  std::string_view rest = text;
  for (;;) {
    const auto dot = rest.find('.');
    parts.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (parts.size() < 2 || parts.size() > 4) return fail(ErrSFXUnsupported());
  for (auto p : parts) {
    if (p.empty()) return fail(ErrSFXUnsupported());
    std::uint64_t v = 0;
    for (char c : p) {
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
      if (v > 65535) return fail(ErrSFXUnsupported());
    }
  }
  return text;
}

struct Probe {
  SFXEvidence evidence;
  const SfxLayout* layout = nullptr;
};

Result<Probe> probeSFX(SfxReader& r, const platform::fs::Context&, PositionalSource* source, std::uint64_t size) {
  if (!source || size < 128) return fail(ErrSFXInvalid());
  PeCheck pe(r);
  auto imageEnd = pe.imageEnd();
  if (!imageEnd) return fail(imageEnd.error());
  // The closing magic words are read on their own first, since they choose the layout and with it
  // the trailer's length.
  auto tail = r.read(size - 8, 8);
  if (!tail) return fail(tail.error());
  const std::uint32_t magic = u32(*tail, 0);
  if (magic != u32(*tail, 4)) return fail(ErrSFXUnsupported());
  const SfxLayout* layout = nullptr;
  for (const auto& l : sfxLayouts)
    if (l.magic == magic) layout = &l;
  if (!layout) return fail(ErrSFXUnsupported());
  if (size < layout->footer) return fail(ErrSFXInvalid());
  const std::uint64_t trailerAt = size - layout->footer;
  auto trailer = r.read(trailerAt, layout->footer);
  if (!trailer) return fail(trailer.error());
  if (u32(*trailer, layout->footer - 8) != magic || u32(*trailer, layout->footer - 4) != magic) return fail(ErrSFXInvalid());
  auto version = sfxVersion(*trailer, layout->version, layout->wide);
  if (!version) return fail(version.error());
  const auto w = layout->integerBytes;
  const std::uint64_t count = le(*trailer, layout->count, w);
  const std::uint64_t start = le(*trailer, layout->start, w);
  const std::uint64_t table = le(*trailer, layout->table, w);
  const std::uint64_t recordSize = le(*trailer, layout->size, w);
  // The division comes before the product so that count * recordSize cannot overflow, and
  // recordSize is known to be non-zero by then. With 1596 bytes between table and trailer and
  // records of 532, only a count of 3 passes.
  if (count == 0 || recordSize != layout->record || start < *imageEnd || table < start || trailerAt < table ||
      (trailerAt - table) / recordSize < count || trailerAt - table != count * recordSize)
    return fail(ErrSFXInvalid());
  Probe p;
  p.layout = layout;
  p.evidence = {layout->name, *version, *version, "", count, start, table, recordSize, trailerAt, false};
  return p;
}

// The name field has 384 units in both forms, 768 bytes when wide; an empty name or one without a
// zero unit is refused.
bool nameEnds(std::string_view record, bool wide) {
  if (!wide) {
    for (std::size_t i = 0; i < 384; ++i)
      if (record[i] == 0) return i > 0;
    return false;
  }
  for (std::size_t i = 0; i < 768; i += 2)
    if (u16(record, i) == 0) return i > 0;
  return false;
}

}  // namespace

Result<SFXEvidence> ProbeSFX(const platform::fs::Context& ctx, PositionalSource* source, std::uint64_t size) {
  SfxReader reader(ctx, source, size, sfxQuickBytes);
  auto p = probeSFX(reader, ctx, source, size);
  if (!p) return fail(p.error());
  return p->evidence;
}

Result<SFXEvidence> ValidateSFX(const platform::fs::Context& ctx, PositionalSource* source, std::uint64_t size) {
  SfxReader reader(ctx, source, size, sfxQuickBytes);
  auto p = probeSFX(reader, ctx, source, size);
  if (!p) return fail(p.error());
  SFXEvidence& ev = p->evidence;
  const SfxLayout& layout = *p->layout;
  // Bounding the count first keeps the product below small: 65536 * 1056 is about 69 million.
  if (ev.FileCount > sfxMaximumRecords) return fail(ErrSFXLimit());
  // The probe's bytes are already counted, so its allowance is added to the size of the table.
  reader.setLimit(ev.FileCount * ev.RecordSize + sfxQuickBytes);
  const auto w = layout.integerBytes;
  // Stored files must lie end to end and the last must end at the table: with data at 5000 and 300
  // stored bytes, the next record must start at 5300.
  std::uint64_t expected = ev.DataStart;
  for (std::uint64_t i = 0; i < ev.FileCount; ++i) {
    auto record = reader.read(ev.TableOffset + i * ev.RecordSize, ev.RecordSize);
    if (!record) return fail(record.error());
    if (u32(*record, ev.RecordSize - 8) != layout.magic || u32(*record, ev.RecordSize - 4) != layout.magic)
      return fail(ErrSFXInvalid());
    if (!nameEnds(*record, layout.wide)) return fail(ErrSFXInvalid());
    const std::uint64_t start = le(*record, layout.payload, w);
    const std::uint64_t unpacked = le(*record, layout.payload + w, w);
    const std::uint64_t stored = le(*record, layout.payload + 2 * w, w);
    if (w == 8 && (unpacked >> 63) != 0) return fail(ErrSFXInvalid());
    if (start != expected || start > ev.TableOffset || stored > ev.TableOffset - start) return fail(ErrSFXInvalid());
    expected = start + stored;
  }
  if (expected != ev.TableOffset) return fail(ErrSFXInvalid());
  ev.StructurallyValidated = true;
  return ev;
}

Result<SFXEvidence> ReadSelfExtractingMetadata(const platform::fs::Context& ctx, PositionalSource* source, std::uint64_t size,
                                               bool thorough) {
  return thorough ? ValidateSFX(ctx, source, size) : ProbeSFX(ctx, source, size);
}

}  // namespace tarnwick::dunmere
