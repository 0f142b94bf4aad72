// Every character that a text of the viewer's sources can show must be drawn by some font of
// this machine: a character no font covers shows as an empty box. The sources are read as the
// compiler reads their string literals (escapes, raw strings, comments and character literals
// told apart); tests and test helpers are left out.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QRawFont>

#include <cctype>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tarnwick_test_paths.h"

namespace tarnwick::app {
namespace {

void appendUtf8(std::string& out, char32_t c) {
  const QString one = QString::fromUcs4(&c, 1);
  out += one.toUtf8().toStdString();
}

// The string literals of one source file, each as its UTF-8 bytes.
std::vector<std::pair<int, std::string>> stringLiterals(const std::string& src) {
  std::vector<std::pair<int, std::string>> out;
  int line = 1;
  std::size_t i = 0;
  const std::size_t n = src.size();
  auto hex = [&](std::size_t from, std::size_t count) -> std::optional<char32_t> {
    if (from + count > n) return std::nullopt;
    char32_t v = 0;
    for (std::size_t k = 0; k < count; ++k) {
      const char c = src[from + k];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else return std::nullopt;
    }
    return v;
  };
  while (i < n) {
    const char c = src[i];
    if (c == '\n') {
      ++line;
      ++i;
    } else if (c == '/' && i + 1 < n && src[i + 1] == '/') {
      while (i < n && src[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && src[i + 1] == '*') {
      i += 2;
      while (i + 1 < n && !(src[i] == '*' && src[i + 1] == '/')) line += src[i++] == '\n';
      i += 2;
    } else if (c == '\'' && i > 0 && std::isxdigit(static_cast<unsigned char>(src[i - 1]))) {
      ++i;  // a digit separator
    } else if (c == '\'') {
      ++i;
      while (i < n && src[i] != '\'' && src[i] != '\n') i += src[i] == '\\' ? 2 : 1;
      if (i < n && src[i] == '\'') ++i;
    } else if (c == 'R' && i + 1 < n && src[i + 1] == '"') {
      const std::size_t open = src.find('(', i + 2);
      if (open == std::string::npos) break;
      const std::string close = ")" + src.substr(i + 2, open - i - 2) + "\"";
      const std::size_t end = src.find(close, open + 1);
      if (end == std::string::npos) break;
      const std::string body = src.substr(open + 1, end - open - 1);
      out.emplace_back(line, body);
      for (char b : body) line += b == '\n';
      i = end + close.size();
    } else if (c == '"') {
      const int at = line;
      std::string bytes;
      ++i;
      while (i < n && src[i] != '"' && src[i] != '\n') {
        if (src[i] != '\\') {
          bytes += src[i++];
          continue;
        }
        const char e = i + 1 < n ? src[i + 1] : 0;
        if (e == 'u' || e == 'U') {
          const std::size_t count = e == 'u' ? 4 : 8;
          if (auto v = hex(i + 2, count)) appendUtf8(bytes, *v);
          i += 2 + count;
        } else if (e == 'x') {
          std::size_t k = i + 2;
          char32_t v = 0;
          while (k < n && std::isxdigit(static_cast<unsigned char>(src[k]))) v = v * 16 + *hex(k++, 1);
          bytes += static_cast<char>(v & 0xFF);
          i = k;
        } else {
          bytes += ' ';  // \n, \t, \" and the like: nothing a font draws
          i += 2;
        }
      }
      ++i;
      out.emplace_back(at, bytes);
    } else {
      ++i;
    }
  }
  return out;
}

class Fonts {
 public:
  Fonts() {
    for (const QString& family : QFontDatabase::families()) {
      QFont font(family);
      font.setStyleStrategy(QFont::NoFontMerging);
      fonts_.push_back(QRawFont::fromFont(font));
    }
  }
  bool empty() const { return fonts_.empty(); }
  bool covers(char32_t c) {
    auto known = cache_.find(c);
    if (known != cache_.end()) return known->second;
    bool found = false;
    for (const QRawFont& f : fonts_) found = found || (f.isValid() && f.supportsCharacter(c));
    cache_[c] = found;
    return found;
  }

 private:
  std::vector<QRawFont> fonts_;
  std::map<char32_t, bool> cache_;
};

bool leftOut(const QString& path) {
  for (const QString& part : path.split('/'))
    if (part == "tests" || part == "testing" || part == "bench") return true;
  return false;
}

TEST(ShellSourceGlyphs, EveryCharacterOfTheTextsHasAFont) {
  Fonts fonts;
  ASSERT_FALSE(fonts.empty()) << "no fonts found on this machine";
  const QString root = QString::fromUtf8(TARNWICK_APP_SOURCE_DIR);
  std::set<std::string> missing;
  int files = 0;
  QDirIterator it(root, {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString relative = path.mid(root.size() + 1);
    if (leftOut(relative)) continue;
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    ++files;
    const std::string src = file.readAll().toStdString();
    for (const auto& [line, bytes] : stringLiterals(src)) {
      for (char32_t c : QString::fromStdString(bytes).toUcs4()) {
        if (c < 0x80 || fonts.covers(c)) continue;
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
        missing.insert("app/" + relative.toStdString() + ":" + std::to_string(line) + " " + code);
      }
    }
  }
  EXPECT_GT(files, 100);
  std::string list;
  for (const auto& m : missing) list += "\n  " + m;
  EXPECT_TRUE(missing.empty()) << "characters that no font draws:" << list;
}

// The font check tells drawn characters from others: an accented letter and a box-drawing
// line are drawn here, a code point of the last private-use plane by no font at all.
TEST(ShellSourceGlyphs, TheFontCheckFindsACharacterNoFontDraws) {
  Fonts fonts;
  ASSERT_FALSE(fonts.empty());
  EXPECT_TRUE(fonts.covers(U'\u00E9'));
  EXPECT_TRUE(fonts.covers(U'\u2500'));
  EXPECT_FALSE(fonts.covers(U'\U0010FFFD'));
}

// The reader itself: escapes, raw strings, comments and character literals.
TEST(ShellSourceGlyphs, LiteralsAreReadAsTheCompilerReadsThem) {
  const std::string src =
      "// \"not a string \xE2\x8C\x9B\"\n"
      "auto a = '\"'; auto n = 1'000; auto b = \"x\\u231By\";\n"
      "/* \"nor this\" */ auto c = R\"z(raw \" \xF0\x9F\x97\x91)z\"; auto d = \"\\xE2\\x8E\\x98\";\n";
  const auto found = stringLiterals(src);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0], std::make_pair(2, std::string("x\xE2\x8C\x9By")));
  EXPECT_EQ(found[1], std::make_pair(3, std::string("raw \" \xF0\x9F\x97\x91")));
  EXPECT_EQ(found[2], std::make_pair(3, std::string("\xE2\x8E\x98")));
}

}  // namespace
}  // namespace tarnwick::app
