/*
 * Writes archives into a scratch folder and has readers outside this code check them: python3's
 * zipfile and, for two of the tests, the unzip command, both of which must be installed.
 * writeArchive runs a test's calls on a ZipWriter and closes it, and describe turns the finished
 * file into text to compare. The sink failure test needs no file and counts sink calls instead.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/zip/deflate_chunk.h"
#include "base/zip/zip_writer.h"

namespace tarnwick::base::zip {
namespace {

namespace fs = std::filesystem;

// The random suffix keeps runs side by side out of each other's folder; the archive, the scripts
// and their output all go with it in TearDown.
class ZipWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zip_writer_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The archive is complete on disk only after the writer and then the stream are closed, in that
  // order, as close() still sends bytes to the sink. An ASSERT that fails inside `fill` returns
  // from that lambda alone, so both closes still run.
  fs::path writeArchive(const std::function<void(ZipWriter&)>& fill) {
    fs::path path = dir_ / "out.zip";
    std::ofstream out(path, std::ios::binary);
    ZipWriter zip([&](std::string_view b) -> std::expected<void, std::string> {
      out.write(b.data(), static_cast<std::streamsize>(b.size()));
      return {};
    });
    fill(zip);
    EXPECT_TRUE(zip.close().has_value());
    out.close();
    return path;
  }

  // Python's zipfile is an independent reader: it prints one line per entry.
  std::string describe(const fs::path& zip) {
    fs::path script = dir_ / "describe.py";
    // The temporary stream is destroyed at the end of this statement, which flushes the script
    // before Python starts. testzip reads all entries and checks their CRCs; the mask 0x808 keeps
    // the descriptor flag (8) and the UTF-8 flag (2048).
    std::ofstream(script) << "import sys, zipfile, hashlib\n"
                             "z = zipfile.ZipFile(sys.argv[1])\n"
                             "assert z.testzip() is None\n"
                             "for i in z.infolist():\n"
                             "    d = z.read(i)\n"
                             "    print(i.filename, i.compress_type, i.date_time, i.flag_bits & 0x808, i.external_attr, len(d), hashlib.sha256(d).hexdigest()[:8], i.extra.hex())\n";
    // Error output goes to the same file, so a Python traceback shows in the failure message
    // below.
    std::string cmd = "python3 '" + script.string() + "' '" + zip.string() + "' > '" + (dir_ / "out.txt").string() + "' 2>&1";
    int rc = std::system(cmd.c_str());
    std::ifstream in(dir_ / "out.txt");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(rc, 0) << text;
    return text;
  }

  fs::path dir_;
};

TEST_F(ZipWriterTest, EntriesAreDeflatedUndatedAndInOrder) {
  std::string big(300000, '\0');
  // A fixed seed gives the same bytes on every run, and seven distinct values compress well
  // without being trivial.
  std::mt19937 rng(1);
  for (auto& c : big) c = static_cast<char>(rng() % 7);
  auto path = writeArchive([&](ZipWriter& z) {
    ASSERT_TRUE(z.beginEntry("manifest.json").has_value());
    ASSERT_TRUE(z.write("{}").has_value());
    ASSERT_TRUE(z.beginEntry("data/a/b.txt").has_value());
    // Makes 74 writes, the last of 992 bytes, so the entry's CRC and sizes must add up across
    // calls.
    for (std::size_t i = 0; i < big.size(); i += 4096) ASSERT_TRUE(z.write(std::string_view(big).substr(i, 4096)).has_value());
    // With no write at all, the entry must still get a valid, empty deflate stream when the next
    // one begins.
    ASSERT_TRUE(z.beginEntry("data/empty").has_value());
    ASSERT_TRUE(z.beginEntry("data/caf\xc3\xa9.txt").has_value());
    ASSERT_TRUE(z.write("x").has_value());
  });
  std::string text = describe(path);
  // Zero date fields read back as 1980 with month and day 0. The accented name gives 2056, which
  // is 2048 + 8. The space before each line end is an empty extra field. The hash of b.txt is read
  // from the output itself, so that line pins its size and other columns.
  EXPECT_EQ(text,
            "manifest.json 8 (1980, 0, 0, 0, 0, 0) 8 0 2 44136fa3 \n"
            "data/a/b.txt 8 (1980, 0, 0, 0, 0, 0) 8 0 300000 " + text.substr(text.find("300000 ") + 7, 8) + " \n"
            "data/empty 8 (1980, 0, 0, 0, 0, 0) 8 0 0 e3b0c442 \n"
            "data/caf\xc3\xa9.txt 8 (1980, 0, 0, 0, 0, 0) 2056 0 1 2d711642 \n");
  // Info-ZIP's unzip, a second reader, verifies every CRC too.
  std::string cmd = "unzip -tq '" + path.string() + "' > /dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST_F(ZipWriterTest, ManyEntriesUseZip64EndRecords) {
  // More than the 65535 that a 16-bit count can hold, so a reader has to take the count from the
  // Zip64 end record.
  const int count = 70000;
  auto path = writeArchive([&](ZipWriter& z) {
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(z.beginEntry("data/f" + std::to_string(i)).has_value());
      ASSERT_TRUE(z.write(std::to_string(i)).has_value());
    }
  });
  fs::path script = dir_ / "count.py";
  // Entry 12345 holding its own number shows that names, offsets and data stay in step.
  std::ofstream(script) << "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nn = z.namelist()\n"
                           "assert len(n) == 70000 and n[-1] == 'data/f69999' and z.read(n[12345]) == b'12345'\n";
  EXPECT_EQ(std::system(("python3 '" + script.string() + "' '" + path.string() + "'").c_str()), 0);
}

TEST_F(ZipWriterTest, LargeSizeHintGivesZip64LocalHeader) {
  auto path = writeArchive([&](ZipWriter& z) {
    // The 5 GiB hint alone selects the Zip64 layout; only 15 bytes follow, and readers must still
    // find the true size.
    ASSERT_TRUE(z.beginEntry("data/huge", 5ull << 30).has_value());
    ASSERT_TRUE(z.write("small after all").has_value());
  });
  std::string text = describe(path);
  EXPECT_NE(text.find("data/huge 8 (1980, 0, 0, 0, 0, 0) 8 0 15 "), std::string::npos) << text;
}

TEST_F(ZipWriterTest, SinkFailureIsReturned) {
  int calls = 0;
  ZipWriter z([&](std::string_view) -> std::expected<void, std::string> {
    // The first call is the local header; the second is the first full buffer of compressed data.
    if (++calls == 2) return std::unexpected("disk full");
    return {};
  });
  ASSERT_TRUE(z.beginEntry("a").has_value());
  std::expected<void, std::string> r;
  // Random bytes do not shrink, so a mebibyte overflows the 64 KiB output buffer within one write;
  // a short input could sit inside zlib and never reach the sink.
  std::string junk(1 << 20, '\0');
  std::mt19937 rng(2);
  for (auto& c : junk) c = static_cast<char>(rng());
  r = z.write(junk);
  EXPECT_FALSE(r.has_value());
  // The failure sticks: later calls are refused without trying the sink again.
  EXPECT_FALSE(z.write("x").has_value());
  EXPECT_FALSE(z.close().has_value());
}


// Pieces compressed apart (the packager compresses them on several threads) join into
// one stream that independent readers inflate, and the same cuts give the same bytes.
TEST_F(ZipWriterTest, PiecesDeflatedApartJoinIntoOneReadableEntry) {
  std::string data(300000, '\0');
  std::mt19937 rng(3);
  // In each run of 97 bytes, 60 are repeating letters and 37 are random, so pieces hold both
  // matches and literals.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 97 < 60 ? 'a' + i % 5 : rng());
  auto pieces = [&] {
    std::vector<DeflatedPiece> out;
    // Cuts 300000 bytes into pieces of 131072, 131072 and 37856; only the third reaches the end
    // and is made with `last` set.
    const std::size_t cut = 128 * 1024;
    for (std::size_t at = 0; at < data.size(); at += cut) {
      const std::string_view before = std::string_view(data).substr(0, at);
      auto piece = deflatePiece(before, std::string_view(data).substr(at, cut), at + cut >= data.size(), 5);
      EXPECT_TRUE(piece.has_value());
      out.push_back(*piece);
    }
    return out;
  };
  const auto first = pieces();
  std::vector<DeflatedPiece> second;
  // A new thread starts with its own fresh compressor, while this thread's one is reused from
  // piece to piece; the bytes must not show the difference.
  std::thread([&] { second = pieces(); }).join();
  ASSERT_EQ(first.size(), 3u);
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i].bytes, second[i].bytes) << i;
  const auto path = writeArchive([&](ZipWriter& z) {
    ASSERT_TRUE(z.beginEntry("data/pieces.bin").has_value());
    std::size_t at = 0;
    for (const auto& p : first) {
      const std::size_t n = std::min<std::size_t>(128 * 1024, data.size() - at);
      ASSERT_TRUE(z.writeDeflated(p.bytes, p.crc, n).has_value());
      at += n;
    }
    // The refused write must leave the entry intact, which the readers confirm below.
    EXPECT_FALSE(z.write("x").has_value());
    ASSERT_TRUE(z.beginEntry("data/empty").has_value());
    // Even without input, a last piece carries the final block that makes the stream valid.
    auto empty = deflatePiece({}, {}, true, 5);
    ASSERT_TRUE(empty.has_value());
    ASSERT_TRUE(z.writeDeflated(empty->bytes, empty->crc, 0).has_value());
  });
  const std::string text = describe(path);
  EXPECT_NE(text.find("data/pieces.bin 8 (1980, 0, 0, 0, 0, 0) 8 0 300000 "), std::string::npos) << text;
  EXPECT_NE(text.find("data/empty 8 (1980, 0, 0, 0, 0, 0) 8 0 0 e3b0c442 "), std::string::npos) << text;
  const std::string cmd = "unzip -tq '" + path.string() + "' > /dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
}  // namespace tarnwick::base::zip
