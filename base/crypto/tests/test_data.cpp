/*
 * Reads and decodes the vector files for the crypto tests. Files are loaded whole as bytes, then
 * inflated, converted from hex or split into key and value pairs as a test needs. An unreadable
 * file, damaged compression or bad hex throws, so a broken vector cannot pass as empty data.
 */
#include "base/crypto/tests/test_data.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <zlib.h>

#include "base/encoding/base64.h"
#include "tarnwick_test_paths.h"

namespace tarnwick::base::crypto::testing {

std::filesystem::path dataDir() {
  return TARNWICK_CRYPTO_TESTDATA;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

namespace {

std::string inflateWith(const std::string& data, int windowBits) {
  z_stream z{};
  if (inflateInit2(&z, windowBits) != Z_OK) throw std::runtime_error("inflateInit2");
  // The cast is needed because next_in may be declared non-const; zlib does not write to its
  // input.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[65536];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    // Cut-off input makes inflate report a buffer error once it can no longer progress, so the
    // loop throws and does not spin.
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      // z_stream has no destructor, so its state must be released before the throw.
      inflateEnd(&z);
      throw std::runtime_error("inflate failed");
    }
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  return out;
}

}  // namespace

// Window bits of 15 select the largest window; adding 16 makes zlib expect a gzip header, not a
// zlib one.
std::string gunzip(const std::string& data) { return inflateWith(data, 15 + 16); }
std::string zlibInflate(const std::string& data) { return inflateWith(data, 15); }

std::string unhex(const std::string& hex) {
  auto out = hexDecode(hex);
  if (!out) throw std::runtime_error("bad hex in vector");
  return *out;
}

// Keeps file order and repeated labels, which callers rely on. Lines without " = ", such as blank
// ones, are skipped.
std::vector<std::pair<std::string, std::string>> readKeyValues(const std::filesystem::path& path) {
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream in(readFile(path));
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find(" = ");
    if (eq == std::string::npos) continue;
    out.emplace_back(line.substr(0, eq), line.substr(eq + 3));
  }
  return out;
}

}  // namespace tarnwick::base::crypto::testing
