/*
 * Runs one pairing request for an installer that talks through files. It reads a small JSON
 * request, hands it to the given send function and writes the answer as an INI file, with any QR
 * matrix drawn into a bitmap beside it. The bitmap is written before the INI is moved into place,
 * so the INI can serve as the signal that both are ready. A failed send still produces an INI with
 * phase "error", while a bad path or request returns an error and writes nothing.
 */
#include "host/phone_setup_wizard.h"

#include <cstdint>

#include "base/files/atomic_file.h"
#include "host/enrollment.h"
#include "platform/fs/host_files.h"

namespace tarnwick::host {
namespace {

constexpr std::size_t kWizardRequestLimit = 2048;

// Low byte first: 54 in four bytes becomes 36 00 00 00. The string must already be long enough.
void putLe(std::string& out, std::size_t at, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// UTF-8 to UTF-16 LE; a byte that does not start a valid sequence becomes U+FFFD.
void appendUtf16(std::string& out, std::string_view text) {
  auto unit = [&](std::uint32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>((u >> 8) & 0xFF));
  };
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1Fu) : n == 3 ? (c & 0x0Fu) : (c & 0x07u);
    bool ok = n != 0 && i + n <= text.size();
    for (std::size_t k = 1; ok && k < n; ++k) {
      auto d = static_cast<unsigned char>(text[i + k]);
      ok = (d >> 6) == 2;
      cp = (cp << 6) | (d & 0x3Fu);
    }
    if (ok && ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      unit(0xFFFD);
      // Skips one byte only, so valid text after a broken sequence survives: C3 followed by 'A'
      // gives U+FFFD and then 'A'.
      i += 1;
      continue;
    }
    // Values beyond 16 bits become a surrogate pair. U+1F600 leaves 0xF600, which gives D83D and
    // DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
    i += n;
  }
}

// Accepts a leading slash, a network path or a drive with a slash. "C:name" is refused because it
// depends on the drive's current directory.
bool absoluteArgument(std::string_view path) {
  if (path.starts_with('/') || path.starts_with("\\\\")) return true;
  return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) != 0 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

Result<std::string> readRequest(const std::filesystem::path& path) {
  auto file = platform::fs::openForReading(path.string(), "installer request");
  if (!file) return fail(file.error().message());
  std::string text(kWizardRequestLimit, '\0');
  std::size_t total = 0;
  // One read may return less than was asked for, so reading goes on until the buffer is full or
  // nothing more comes.
  while (total < text.size()) {
    auto r = file->read(text.data() + total, text.size() - total);
    total += r.count;
    if (r.count == 0 || r.failure) break;
  }
  text.resize(total);
  return text;
}

}  // namespace

Result<std::string> phoneQRBitmap(const std::vector<std::string>& rows) {
  auto n = rows.size();
  if (n < 21 || n > 81 || (n - 21) % 4 != 0) return fail("invalid QR dimensions");
  for (const auto& row : rows) {
    if (row.size() != n || row.find_first_not_of("01") != std::string::npos) return fail("invalid QR matrix");
  }
  // Four pixels per module, plus a quiet zone of four modules on each side. For n of 21 the side
  // is 116 pixels, a row 348 bytes and the file 40422 bytes. The side is a multiple of 4, so rows
  // need none of the padding BMP otherwise requires.
  const std::size_t side = 4 * (n + 8);
  const std::size_t pixels = side * 3 * side;
  // The 54 header bytes start as zero, so fields not set below, such as compression, mean "none".
  std::string out(54 + pixels, '\0');
  out[0] = 'B';
  out[1] = 'M';
  putLe(out, 2, static_cast<std::uint32_t>(54 + pixels), 4);
  putLe(out, 10, 54, 4);
  putLe(out, 14, 40, 4);
  putLe(out, 18, static_cast<std::uint32_t>(side), 4);
  putLe(out, 22, static_cast<std::uint32_t>(side), 4);
  putLe(out, 26, 1, 2);
  putLe(out, 28, 24, 2);
  putLe(out, 34, static_cast<std::uint32_t>(pixels), 4);
  for (std::size_t i = 0; i < side; ++i) {
    for (std::size_t j = 0; j < side; ++j) {
      // The tests against 16 come first because the unsigned subtraction would wrap inside the top
      // and left margin.
      bool dark = i >= 16 && j >= 16 && i / 4 - 4 < n && j / 4 - 4 < n && rows[i / 4 - 4][j / 4 - 4] == '1';
      // A BMP with positive height stores its bottom row first, so image row 0 goes to the end.
      auto at = 54 + (side - 1 - i) * 3 * side + 3 * j;
      char value = dark ? '\0' : static_cast<char>(0xFF);
      out[at] = out[at + 1] = out[at + 2] = value;
    }
  }
  return out;
}

std::string phoneSetupIni(const base::Json& answer) {
  // This byte order mark tells Windows INI readers that the text is UTF-16 LE.
  std::string out = "\xFF\xFE";
  appendUtf16(out, "[Setup]\r\n");
  // Each key gets a line even when the answer lacks it or holds another type; its value is then
  // empty.
  for (const char* key : {"phase", "message", "pairCode", "pcName", "friendlyName", "groupName"}) {
    std::string value;
    if (answer.is_object()) {
      if (auto it = answer.find(key); it != answer.end() && it->is_string()) value = it->get<std::string>();
    }
    // A line break inside a value would otherwise start a new INI line and could pass for another
    // key.
    for (char& c : value) {
      if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
    }
    appendUtf16(out, std::string(key) + "=" + value + "\r\n");
  }
  return out;
}

Result<> phoneSetupWizard(std::string_view requestPath, std::string_view iniPath, const PairingRequest& send) {
  if (!absoluteArgument(requestPath) || !absoluteArgument(iniPath) || !iniPath.ends_with(".ini")) return fail("invalid installer setup file");
  auto request = commandLinePath(requestPath);
  auto ini = commandLinePath(iniPath);
  if (!request || !ini) return fail("invalid installer setup file");
  auto text = readRequest(*request);
  if (!text) return std::unexpected(text.error());
  std::string_view body = *text;
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  base::StrictJsonOptions options;
  options.maxBytes = kWizardRequestLimit;
  auto whole = base::parseStrict(body, options);  // nothing but white space after the object
  auto decoded = whole ? decodeHostControlRequest(body) : Result<hostControlRequest>(fail("invalid"));
  if (!decoded || !decoded->isPairing() || !decoded->valid()) return fail("invalid installer request");
  auto answer = send(*decoded);
  // A failed send or an answer that is no object is replaced, so the installer still gets a
  // message to show.
  base::Json reply = answer && answer->is_object() ? *answer : base::Json{{"phase", "error"}, {"message", std::string(kWizardFallbackMessage)}};
  if (auto qr = reply.find("qr"); qr != reply.end() && qr->is_array()) {
    std::vector<std::string> rows;
    for (const auto& row : *qr) {
      if (!row.is_string()) return fail("invalid approval image");
      rows.push_back(row.get<std::string>());
    }
    auto picture = phoneQRBitmap(rows);
    if (!picture) return std::unexpected(picture.error());
    // The name is appended, so "setup.ini" gets "setup.ini.bmp", readable by its owner only.
    if (auto w = base::writeFileAtomic(ini->string() + ".bmp", *picture, 0600); !w) return std::unexpected(fileError(w.error()));
  }
  // The installer never reads a partial answer: it is written beside and moved over.
  auto temporary = ini->string() + ".tmp";
  if (auto w = base::writeFileAtomic(temporary, phoneSetupIni(reply), 0600); !w) return std::unexpected(fileError(w.error()));
  if (auto moved = platform::fs::replacePath(temporary, ini->string()); !moved) return fail(moved.error().message());
  return {};
}

}  // namespace tarnwick::host
