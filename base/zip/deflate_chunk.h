#pragma once
// Deflate in independent pieces, so that several threads can compress one entry: each
// piece is compressed on its own with the input just before it as its dictionary, and the
// pieces joined in order form one raw deflate stream that any reader inflates. Pieces of
// the same input cut at the same places always give the same bytes, whatever thread ran
// them.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tarnwick::base::zip {

// The most input before a piece that deflate can refer back to.
inline constexpr std::size_t kDeflateWindow = 32 * 1024;

struct DeflatedPiece {
  std::string bytes;
  std::uint32_t crc = 0;  // CRC-32 of the piece's input alone
};

// Compresses `data` as the next piece of a raw deflate stream. `dictionary` is the input
// that came just before it (at most its last kDeflateWindow bytes are used; empty for the
// first piece). A piece that is not `last` ends on a byte boundary without a final block;
// the `last` one ends the stream. Safe to call from several threads at once.
std::expected<DeflatedPiece, std::string> deflatePiece(std::string_view dictionary, std::string_view data, bool last,
                                                       int level);

}  // namespace tarnwick::base::zip
