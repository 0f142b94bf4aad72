/*
 * Encodes an RGBA picture as a PNG in memory and writes it to disk. encodePng puts the signature,
 * header, one compressed data chunk and the end chunk in order, each framed by chunk. writePng
 * checks the picture's size first and reports failures as text.
 */
#include "outside/libcorvexa/png_writer.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace tarnwick::standin {

namespace {

// Most significant byte first, as PNG requires: 258 becomes 0, 0, 1, 2.
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  put32(out, static_cast<uint32_t>(data.size()));
  // The checksum covers type and data but not the length, so it starts here.
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
  put32(out, static_cast<uint32_t>(crc));
}

}  // namespace

// Reads height rows of width * 4 bytes without checking that rgba holds them; the caller must make
// sure, as writePng does.
std::vector<uint8_t> encodePng(int width, int height, const std::vector<uint8_t>& rgba) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  put32(header, static_cast<uint32_t>(width));
  put32(header, static_cast<uint32_t>(height));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, no interlace
  chunk(out, "IHDR", header);
  const size_t stride = static_cast<size_t>(width) * 4;
  std::vector<uint8_t> raw;
  // Each row gets a filter byte in front, so a row 2 pixels wide takes 9 bytes.
  raw.reserve((stride + 1) * height);
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // no filter
    raw.insert(raw.end(), rgba.begin() + static_cast<std::ptrdiff_t>(y * stride),
               rgba.begin() + static_cast<std::ptrdiff_t>((y + 1) * stride));
  }
  // The worst-case size goes in; compress2 sets it to the real length, to which the buffer is then
  // cut.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(size);
  compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_SPEED);
  packed.resize(size);
  chunk(out, "IDAT", packed);
  chunk(out, "IEND", {});
  return out;
}

std::string writePng(const std::filesystem::path& path, int width, int height, const std::vector<uint8_t>& rgba) {
  if (width <= 0 || height <= 0 || rgba.size() < static_cast<size_t>(width) * height * 4) return "No picture to save";
  const auto bytes = encodePng(width, height, rgba);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return "Failed to save the screenshot to " + path.string() + ": " + std::strerror(errno);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  file.close();
  // Closing flushes the buffered bytes, so a failed write can show up only here.
  if (!file) return "Failed to save the screenshot to " + path.string();
  return "";
}

}  // namespace tarnwick::standin
