#pragma once
// A streaming ZIP writer: every entry is deflated and followed by a data descriptor,
// so nothing is buffered beyond zlib's window. No dates, attributes or comments are
// stored, which keeps archives of the same content byte-identical. Zip64 records are
// written exactly where an entry, an offset or the entry count outgrows the classic
// fields.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tarnwick::base::zip {

// Receives the archive bytes in order.
using ByteSink = std::function<std::expected<void, std::string>(std::string_view)>;

class ZipWriter {
 public:
  explicit ZipWriter(ByteSink sink, int level = 5);
  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  ~ZipWriter();

  // Starts a new entry (ending the previous one). `sizeHint` is the expected
  // uncompressed size; an entry that may pass 4 GiB needs it to get Zip64 sizes.
  std::expected<void, std::string> beginEntry(std::string_view name, std::uint64_t sizeHint = 0);
  std::expected<void, std::string> write(std::string_view data);
  // Appends the next piece of an entry whose data was deflated elsewhere (see
  // deflatePiece): `deflated` continues the raw deflate stream, `crc` is the CRC-32 of
  // the `uncompressedBytes` of input it stands for, and the entry's last piece ends the
  // stream. An entry takes either `write` or `writeDeflated`, not both.
  std::expected<void, std::string> writeDeflated(std::string_view deflated, std::uint32_t crc,
                                                 std::uint64_t uncompressedBytes);
  // Ends the last entry and writes the central directory.
  std::expected<void, std::string> close();

  std::uint64_t bytesWritten() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tarnwick::base::zip
