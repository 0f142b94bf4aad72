/*
 * Builds a ZIP archive front to back and hands the bytes to the sink as they arise, never
 * returning to change earlier ones. The public methods share one State, which holds the running
 * offset, the compressor and the entries so far. beginEntry ends the open entry and sends a local
 * header, write or writeDeflated supply the data, and close sends the central directory made from
 * the recorded entries. CRC and sizes are known only after the data, so they follow it in a
 * descriptor.
 */
#include "base/zip/zip_writer.h"

#include <vector>

#include <zlib.h>

namespace tarnwick::base::zip {
namespace {

// Record signatures. Written low byte first, 0x04034b50 comes out as 50 4b 03 04, which begins
// with the letters PK.
constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kDataDescriptor = 0x08074b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kZip64End = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint32_t kEnd = 0x06054b50;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kFlagDescriptor = 1u << 3;
constexpr std::uint16_t kFlagUtf8 = 1u << 11;
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint16_t kVersionClassic = 20;
constexpr std::uint16_t kVersionZip64 = 45;
// Both the limit of a classic field and the mark that sends a reader to the Zip64 value. A true
// value equal to the mark would be misread, so the tests against it use >=.
constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
constexpr std::uint16_t kMax16 = 0xFFFFu;
// Deflate can grow incompressible data slightly; entries this close to 4 GiB get
// Zip64 sizes up front, since a streamed local header cannot be fixed later.
constexpr std::uint64_t kZip64Threshold = 0xF0000000ull;
constexpr std::size_t kOutChunk = 64 * 1024;

// ZIP fields are little-endian whatever the host: 0x1234 is written as 34 12.
void put16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put64(std::string& s, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

bool needsUtf8Flag(std::string_view name) {
  // Unsigned on purpose: where plain char is signed, a byte such as 0xc3 would be negative and
  // never reach 0x80.
  for (unsigned char c : name)
    if (c >= 0x80) return true;
  return false;
}

// What the central directory needs to know of an entry. It stays in memory until the writer goes,
// so memory grows with the number of entries; `offset` is where the local header starts.
struct Entry {
  std::string name;
  std::uint16_t flags = 0;
  bool zip64 = false;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t uncompressed = 0;
  std::uint64_t offset = 0;
};

}  // namespace

// Lives on the heap so that moving a ZipWriter leaves the z_stream in place: zlib's internal state
// points back to it.
struct ZipWriter::State {
  ByteSink sink;
  int level = 5;
  std::uint64_t offset = 0;
  std::vector<Entry> entries;
  bool open = false;  // an entry is being written
  bool fed = false;   // the open entry's data went through this writer's compressor
  bool predeflated = false;  // the open entry's data came deflated
  bool closed = false;
  bool failed = false;  // a failed write leaves the archive unusable
  z_stream z{};
  bool zInit = false;
  std::string out = std::string(kOutChunk, '\0');

  ~State() {
    if (zInit) deflateEnd(&z);
  }

  // The one way to the sink. The offset moves only after the sink accepts the bytes, since the
  // directory's positions are taken from it.
  std::expected<void, std::string> emit(std::string_view bytes) {
    if (bytes.empty()) return {};
    if (auto ok = sink(bytes); !ok) {
      failed = true;
      return ok;
    }
    offset += bytes.size();
    return {};
  }

  // Runs the compressor over the input set in `z`. A full buffer may mean more is waiting, so the
  // loop goes on until room is left, and for Z_FINISH until the stream has ended.
  std::expected<void, std::string> deflateSome(int flush) {
    int rc = Z_OK;
    do {
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      rc = deflate(&z, flush);
      // Z_BUF_ERROR is let through: it only means a round had nothing left to do, as after output
      // that exactly filled the buffer.
      if (rc == Z_STREAM_ERROR) return std::unexpected("zip compression failed");
      std::size_t produced = out.size() - z.avail_out;
      entries.back().compressed += produced;
      if (auto ok = emit(std::string_view(out.data(), produced)); !ok) return ok;
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    return {};
  }

  std::expected<void, std::string> finishEntry() {
    if (!open) return {};
    open = false;
    // Pieces deflated elsewhere bring their own final block; finishing this compressor too would
    // append a second stream.
    if (!predeflated)
      if (auto ok = deflateSome(Z_FINISH); !ok) return ok;
    Entry& e = entries.back();
    // The local header already promised 32-bit sizes and has gone to the sink, so the entry can
    // only be refused.
    if (!e.zip64 && (e.compressed >= kMax32 || e.uncompressed >= kMax32))
      return std::unexpected("zip entry outgrew its size hint");
    std::string d;
    put32(d, kDataDescriptor);
    put32(d, e.crc);
    // The width must match the local header: the descriptor takes 24 bytes with Zip64 sizes and 16
    // without.
    if (e.zip64) {
      put64(d, e.compressed);
      put64(d, e.uncompressed);
    } else {
      put32(d, static_cast<std::uint32_t>(e.compressed));
      put32(d, static_cast<std::uint32_t>(e.uncompressed));
    }
    return emit(d);
  }

  std::string centralRecord(const Entry& e) const {
    // Judged by the real values, not by the hint. Only fields that overflow go into the extra
    // field, in this fixed order: small sizes at an offset of 5 GiB give 8 bytes of data, 12 with
    // id and length.
    bool bigU = e.uncompressed >= kMax32, bigC = e.compressed >= kMax32, bigO = e.offset >= kMax32;
    std::string extra;
    if (bigU) put64(extra, e.uncompressed);
    if (bigC) put64(extra, e.compressed);
    if (bigO) put64(extra, e.offset);
    std::string zip64Field;
    if (!extra.empty()) {
      put16(zip64Field, kZip64ExtraId);
      put16(zip64Field, static_cast<std::uint16_t>(extra.size()));
      zip64Field += extra;
    }
    std::uint16_t version = (e.zip64 || !extra.empty()) ? kVersionZip64 : kVersionClassic;
    std::string r;
    put32(r, kCentralHeader);
    put16(r, version);  // made by: MS-DOS host, so no host attributes are implied
    put16(r, version);
    put16(r, e.flags);
    put16(r, kMethodDeflate);
    put16(r, 0);  // time
    put16(r, 0);  // date
    put32(r, e.crc);
    put32(r, bigC ? kMax32 : static_cast<std::uint32_t>(e.compressed));
    put32(r, bigU ? kMax32 : static_cast<std::uint32_t>(e.uncompressed));
    put16(r, static_cast<std::uint16_t>(e.name.size()));
    put16(r, static_cast<std::uint16_t>(zip64Field.size()));
    put16(r, 0);  // comment
    put16(r, 0);  // disk
    put16(r, 0);  // internal attributes
    put32(r, 0);  // external attributes
    put32(r, bigO ? kMax32 : static_cast<std::uint32_t>(e.offset));
    r += e.name;
    r += zip64Field;
    return r;
  }
};

// Nothing is sent and zlib is not set up until the first beginEntry, so an invalid level shows up
// there.
ZipWriter::ZipWriter(ByteSink sink, int level) : state_(std::make_unique<State>()) {
  state_->sink = std::move(sink);
  state_->level = level;
}
// A moved-from writer has no State; it may only be destroyed or assigned to.
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
// Does not finish the archive: without close() there is no central directory.
ZipWriter::~ZipWriter() = default;

// Counts what the sink has accepted, headers included, but not data still held in the compressor.
std::uint64_t ZipWriter::bytesWritten() const { return state_->offset; }

std::expected<void, std::string> ZipWriter::beginEntry(std::string_view name, std::uint64_t sizeHint) {
  State& s = *state_;
  if (s.closed || s.failed) return std::unexpected("zip archive is closed");
  if (name.empty() || name.size() > kMax16) return std::unexpected("invalid zip entry name");
  // Comes after the name check, so a bad name leaves the open entry as it was, and before the
  // offset is read below, since the descriptor moves it.
  if (auto ok = s.finishEntry(); !ok) return ok;
  if (s.zInit) {
    // Clears the previous entry's history, so that each entry can be inflated alone.
    if (deflateReset(&s.z) != Z_OK) return std::unexpected("zip compression failed");
  } else {
    if (deflateInit2(&s.z, s.level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      return std::unexpected("zip compression failed");
    s.zInit = true;
  }
  Entry e;
  e.name = std::string(name);
  e.flags = static_cast<std::uint16_t>(kFlagDescriptor | (needsUtf8Flag(name) ? kFlagUtf8 : 0));
  e.zip64 = sizeHint >= kZip64Threshold;
  e.offset = s.offset;
  e.crc = static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0));
  std::string h;
  put32(h, kLocalHeader);
  put16(h, e.zip64 ? kVersionZip64 : kVersionClassic);
  put16(h, e.flags);
  put16(h, kMethodDeflate);
  put16(h, 0);  // time
  put16(h, 0);  // date
  put32(h, 0);  // crc, sizes: in the data descriptor
  // The marks point to the Zip64 extra field, which takes 20 bytes: id 2, length 2 and two sizes
  // of 8. Those sizes stay zero because the descriptor brings the real ones.
  put32(h, e.zip64 ? kMax32 : 0);
  put32(h, e.zip64 ? kMax32 : 0);
  put16(h, static_cast<std::uint16_t>(e.name.size()));
  put16(h, static_cast<std::uint16_t>(e.zip64 ? 20 : 0));
  h += e.name;
  if (e.zip64) {
    put16(h, kZip64ExtraId);
    put16(h, 16);
    put64(h, 0);
    put64(h, 0);
  }
  s.entries.push_back(std::move(e));
  s.open = true;
  s.fed = false;
  s.predeflated = false;
  return s.emit(h);
}

std::expected<void, std::string> ZipWriter::write(std::string_view data) {
  State& s = *state_;
  if (!s.open || s.failed) return std::unexpected("no zip entry is open");
  if (s.predeflated) return std::unexpected("zip entry already holds deflated data");
  // Set even for empty data, so an empty write also rules out writeDeflated for this entry.
  s.fed = true;
  Entry& e = s.entries.back();
  while (!data.empty()) {
    // zlib counts input in a uInt, so large data goes in steps of at most 1 GiB; 2.5 GiB takes
    // three rounds.
    auto n = static_cast<uInt>(std::min<std::size_t>(data.size(), 1u << 30));
    e.crc = static_cast<std::uint32_t>(crc32(e.crc, reinterpret_cast<const Bytef*>(data.data()), n));
    e.uncompressed += n;
    s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.z.avail_in = n;
    if (auto ok = s.deflateSome(Z_NO_FLUSH); !ok) return ok;
    data.remove_prefix(n);
  }
  return {};
}

std::expected<void, std::string> ZipWriter::writeDeflated(std::string_view deflated, std::uint32_t crc,
                                                          std::uint64_t uncompressedBytes) {
  State& s = *state_;
  if (!s.open || s.failed) return std::unexpected("no zip entry is open");
  if (s.fed) return std::unexpected("zip entry already holds data");
  s.predeflated = true;
  Entry& e = s.entries.back();
  // Gives the CRC of the joined input from the two CRCs and the second length, without the data.
  // Pieces must therefore arrive in input order with their exact uncompressed lengths.
  e.crc = static_cast<std::uint32_t>(crc32_combine(e.crc, crc, static_cast<z_off_t>(uncompressedBytes)));
  e.uncompressed += uncompressedBytes;
  e.compressed += deflated.size();
  return s.emit(deflated);
}

std::expected<void, std::string> ZipWriter::close() {
  State& s = *state_;
  if (s.closed || s.failed) return std::unexpected("zip archive is closed");
  if (auto ok = s.finishEntry(); !ok) return ok;
  // Set before the directory goes out, so no entry can be added behind it and a second close is
  // refused.
  s.closed = true;
  std::uint64_t cdStart = s.offset;
  for (const auto& e : s.entries)
    if (auto ok = s.emit(s.centralRecord(e)); !ok) return ok;
  std::uint64_t cdSize = s.offset - cdStart;
  std::uint64_t count = s.entries.size();
  // Any one overflow brings in the Zip64 end records. 65535 entries already count, as that value
  // is the mark in the 16-bit field.
  bool zip64 = count >= kMax16 || cdStart >= kMax32 || cdSize >= kMax32;
  std::string tail;
  if (zip64) {
    // The tail is still unsent and starts with the Zip64 end record, so the current offset is that
    // record's position, which the locator needs.
    std::uint64_t recordOffset = s.offset;
    put32(tail, kZip64End);
    // The length of the record after this field: 2 + 2 + 4 + 4 + 4 × 8 = 44.
    put64(tail, 44);
    put16(tail, kVersionZip64);
    put16(tail, kVersionZip64);
    put32(tail, 0);
    put32(tail, 0);
    put64(tail, count);
    put64(tail, count);
    put64(tail, cdSize);
    put64(tail, cdStart);
    put32(tail, kZip64Locator);
    put32(tail, 0);
    put64(tail, recordOffset);
    put32(tail, 1);
  }
  put32(tail, kEnd);
  put16(tail, 0);
  put16(tail, 0);
  // Each field is capped on its own: with 70000 entries in a small archive the counts hold the
  // mark while size and offset stay real.
  put16(tail, count >= kMax16 ? kMax16 : static_cast<std::uint16_t>(count));
  put16(tail, count >= kMax16 ? kMax16 : static_cast<std::uint16_t>(count));
  put32(tail, cdSize >= kMax32 ? kMax32 : static_cast<std::uint32_t>(cdSize));
  put32(tail, cdStart >= kMax32 ? kMax32 : static_cast<std::uint32_t>(cdStart));
  put16(tail, 0);
  return s.emit(tail);
}

}  // namespace tarnwick::base::zip
