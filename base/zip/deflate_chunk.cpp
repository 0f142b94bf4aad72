/*
 * Compresses one piece of input to raw deflate bytes and takes its CRC-32. Each call borrows its
 * thread's zlib stream, primes it with the tail of the earlier input and runs deflate into a
 * buffer that grows when full. The result owns its bytes, so the stream is free for the next call.
 */
#include "base/zip/deflate_chunk.h"

#include <zlib.h>

namespace tarnwick::base::zip {
namespace {

// One compressor per thread, reset for every piece: setting one up costs more than
// compressing a small piece.
class PieceCompressor {
 public:
  ~PieceCompressor() {
    if (ready_) deflateEnd(&z_);
  }

  // A change of level sets the stream up again, because a reset keeps the old level. A failed
  // set-up leaves ready_ false, so the next call starts afresh and the destructor ends nothing.
  z_stream* at(int level) {
    if (ready_ && level_ == level) {
      if (deflateReset(&z_) != Z_OK) return nullptr;
      return &z_;
    }
    if (ready_) deflateEnd(&z_);
    z_ = z_stream{};
    // Negative window bits leave out the zlib header and trailer, which would break the joined
    // stream.
    ready_ = deflateInit2(&z_, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    level_ = level;
    return ready_ ? &z_ : nullptr;
  }

 private:
  z_stream z_{};
  bool ready_ = false;
  int level_ = 0;
};

}  // namespace

std::expected<DeflatedPiece, std::string> deflatePiece(std::string_view dictionary, std::string_view data, bool last,
                                                       int level) {
  thread_local PieceCompressor compressor;
  z_stream* z = compressor.at(level);
  if (!z) return std::unexpected("zip compression failed");
  // Keeps the bytes nearest the piece: of 131072, the first 98304 go.
  if (dictionary.size() > kDeflateWindow) dictionary.remove_prefix(dictionary.size() - kDeflateWindow);
  if (!dictionary.empty() &&
      deflateSetDictionary(z, reinterpret_cast<const Bytef*>(dictionary.data()), static_cast<uInt>(dictionary.size())) != Z_OK)
    return std::unexpected("zip compression failed");
  DeflatedPiece piece;
  piece.crc = static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0));
  if (!data.empty())
    piece.crc = static_cast<std::uint32_t>(
        crc32_z(piece.crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<z_size_t>(data.size())));
  // The bound covers the stored-block worst case; the flush marker needs a few bytes more.
  piece.bytes.resize(deflateBound(z, static_cast<uLong>(data.size())) + 16);
  z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z->avail_in = static_cast<uInt>(data.size());
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  std::size_t produced = 0;
  for (;;) {
    if (produced == piece.bytes.size()) piece.bytes.resize(piece.bytes.size() * 2);
    // Set anew each round, since growing the buffer may move it.
    z->next_out = reinterpret_cast<Bytef*>(piece.bytes.data() + produced);
    z->avail_out = static_cast<uInt>(piece.bytes.size() - produced);
    const int rc = deflate(z, flush);
    if (rc == Z_STREAM_ERROR) return std::unexpected("zip compression failed");
    produced = piece.bytes.size() - z->avail_out;
    if (last ? rc == Z_STREAM_END : (z->avail_in == 0 && z->avail_out > 0)) break;
  }
  piece.bytes.resize(produced);
  return piece;
}

}  // namespace tarnwick::base::zip
