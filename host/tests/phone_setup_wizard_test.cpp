// The installer's phone-setup files: the request read strictly, the UTF-16 INI answer and
// the QR picture byte for byte, and the fallback answer from the real agent program when no
// service runs.
#include "host/phone_setup_wizard.h"

#include <gtest/gtest.h>

#include "host/tests/test_env.h"
#include "platform/process/child_process.h"

namespace tarnwick::host {
namespace {

// Assembles a little-endian field from its highest byte down, so the bytes 54 0 0 0 give 54. The
// cast to unsigned char keeps a byte above 127 from being sign-extended over the upper bits.
std::uint32_t le(const std::string& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

// Low byte first, one code unit at a time, so a surrogate pair needs no special case: U+1F600 is
// D83D DE00 and comes out as 3D D8 00 DE. The byte order mark is left to the caller.
std::string utf16Bytes(std::u16string_view text) {
  std::string out;
  for (char16_t u : text) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

TEST(PhoneQRBitmap, LaysOutTheModulesWithAQuietZone) {
  std::vector<std::string> rows(21, std::string(21, '0'));
  rows[0][0] = '1';
  rows[20][20] = '1';
  auto bmp = phoneQRBitmap(rows);
  ASSERT_TRUE(bmp);
  // 21 modules plus a margin of 4 on either side make 29, drawn 4 pixels wide: 116. A row takes
  // 348 bytes, already a multiple of 4 and so without padding, and 54 + 348 * 116 = 40422.
  ASSERT_EQ(bmp->size(), 40422u);
  EXPECT_EQ(bmp->substr(0, 2), "BM");
  EXPECT_EQ(le(*bmp, 2, 4), 40422u);
  EXPECT_EQ(le(*bmp, 10, 4), 54u);
  EXPECT_EQ(le(*bmp, 14, 4), 40u);
  EXPECT_EQ(le(*bmp, 18, 4), 116u);
  EXPECT_EQ(le(*bmp, 22, 4), 116u);
  EXPECT_EQ(le(*bmp, 26, 2), 1u);
  EXPECT_EQ(le(*bmp, 28, 2), 24u);
  EXPECT_EQ(le(*bmp, 30, 4), 0u);
  EXPECT_EQ(le(*bmp, 34, 4), 116u * 3 * 116);
  for (std::size_t at = 38; at < 54; ++at) EXPECT_EQ((*bmp)[at], '\0');
  // A bitmap with a positive height stores its bottom row first, so picture row i sits at 115 - i.
  // One of the three colour bytes is enough to tell black from white.
  auto pixel = [&](std::size_t i, std::size_t j) { return static_cast<unsigned char>((*bmp)[54 + (116 - 1 - i) * 3 * 116 + 3 * j]); };
  EXPECT_EQ(pixel(0, 0), 255);
  EXPECT_EQ(pixel(15, 15), 255);
  // The margin fills pixels 0 to 15, so module (0, 0) covers 16 to 19 in both directions.
  EXPECT_EQ(pixel(16, 16), 0);
  EXPECT_EQ(pixel(19, 19), 0);
  EXPECT_EQ(pixel(20, 16), 255);
  // Module (20, 20) starts at 16 + 20 * 4 = 96 and ends at 99; the margin begins again at 100.
  EXPECT_EQ(pixel(99, 99), 0);
  EXPECT_EQ(pixel(100, 100), 255);
  EXPECT_EQ(pixel(115, 115), 255);
  std::vector<std::string> big(81, std::string(81, '1'));
  auto large = phoneQRBitmap(big);
  ASSERT_TRUE(large);
  // The scale stays at 4 pixels for a larger code: (81 + 8) * 4 = 356.
  EXPECT_EQ(le(*large, 18, 4), 356u);
  // QR codes grow in steps of four modules (21, 25, 29), so a square of 23 is no valid size.
  EXPECT_EQ(testing::errorText(phoneQRBitmap(std::vector<std::string>(23, std::string(23, '0')))), "invalid QR dimensions");
  // The size is still right here, so only the check of the characters can refuse it.
  rows[4][4] = '2';
  EXPECT_EQ(testing::errorText(phoneQRBitmap(rows)), "invalid QR matrix");
}

TEST(PhoneSetupIni, SixKeysInUtf16WithBlanksForControls) {
  // The absent pairCode and friendlyName and the numeric groupName all come out as empty values.
  // The line break in the message must become a blank, or the rest of the message would start an
  // INI line of its own.
  base::Json answer = {{"phase", "pending"}, {"message", "Line one\nline two"}, {"pcName", "D\xc3\x89SK \xf0\x9f\x98\x80"}, {"groupName", 5}};
  auto ini = phoneSetupIni(answer);
  std::string expected = "\xFF\xFE" + utf16Bytes(u"[Setup]\r\nphase=pending\r\nmessage=Line one line two\r\npairCode=\r\npcName=D\u00c9SK \U0001F600\r\n"
                                            u"friendlyName=\r\ngroupName=\r\n");
  EXPECT_EQ(ini, expected);
}

class PhoneSetupWizardTest : public ::testing::Test {
 protected:
  std::string request(const std::string& text) {
    auto path = system_.root() / "request.json";
    system_.writeFile(path, text);
    return path.string();
  }
  std::string ini() const { return (system_.root() / "answer.ini").string(); }
  Result<> run(const std::string& requestText, const std::string& iniPath, base::Json reply = {{"phase", "idle"}, {"message", ""}}) {
    // The callback takes the place of the Host service. It records the request before answering,
    // so an empty sent_ proves that the wizard refused before contacting the Host.
    return phoneSetupWizard(request(requestText), iniPath, [&, reply](const hostControlRequest& r) -> Result<base::Json> {
      sent_.push_back(r);
      if (reply.is_null()) return fail("the Host service is not running");
      return reply;
    });
  }
  testing::TempSystem system_;
  std::vector<hostControlRequest> sent_;
};

TEST_F(PhoneSetupWizardTest, WritesTheAnswerAndThePictureBesideIt) {
  base::Json reply = {{"phase", "pending"}, {"message", "Scan"}, {"pairCode", "0A1B2-C3D4E"}, {"qr", std::vector<std::string>(21, std::string(21, '1'))}};
  // A UTF-8 byte order mark in front and a newline behind are both accepted around the single JSON
  // object.
  ASSERT_TRUE(run("\xEF\xBB\xBF{\"action\":\"host-pair-start\"}\n", ini(), reply));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].Action, "host-pair-start");
  EXPECT_EQ(system_.readFile(ini()), phoneSetupIni(reply));
  EXPECT_EQ(system_.readFile(ini() + ".bmp").size(), 40422u);
  // No temporary file may remain beside the finished answer.
  EXPECT_FALSE(std::filesystem::exists(ini() + ".tmp"));
}

TEST_F(PhoneSetupWizardTest, RefusesBadFilesAndRequestsAndWritesNothing) {
  // The first three cases vary the answer path: relative, wrong letter case in the extension,
  // wrong extension. The rest keep a good path and break the request: an unknown key, a second
  // document, an action outside pairing, and a key that does not belong to the status request.
  struct Case {
    std::string request;
    std::string iniPath;
    std::string failure;
  } cases[] = {
      {R"({"action":"host-pair-start"})", "answer.ini", "invalid installer setup file"},
      {R"({"action":"host-pair-start"})", (system_.root() / "answer.INI").string(), "invalid installer setup file"},
      {R"({"action":"host-pair-start"})", (system_.root() / "answer.txt").string(), "invalid installer setup file"},
      {R"({"action":"host-pair-start","extra":1})", ini(), "invalid installer request"},
      {R"({"action":"host-pair-start"}{"action":"host-pair-status"})", ini(), "invalid installer request"},
      {R"({"action":"host-pause"})", ini(), "invalid installer request"},
      {R"({"action":"host-pair-status","name":"x"})", ini(), "invalid installer request"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testing::errorText(run(c.request, c.iniPath)), c.failure) << c.request << " " << c.iniPath;
  }
  EXPECT_TRUE(sent_.empty());
  // A picture that cannot be drawn leaves no answer either.
  base::Json badQr = {{"phase", "pending"}, {"qr", std::vector<std::string>(21, std::string(21, 'x'))}};
  // This request is valid and does reach the callback; the failure comes from drawing the reply's
  // picture, so the picture has to be checked before the answer is put in place.
  EXPECT_EQ(testing::errorText(run(R"({"action":"host-pair-start"})", ini(), badQr)), "invalid QR matrix");
  EXPECT_FALSE(std::filesystem::exists(ini()));
}

TEST_F(PhoneSetupWizardTest, TheAgentWritesTheFallbackWhenNoServiceAnswers) {
  auto requestPath = request(R"({"action":"host-pair-status"})");
  platform::process::ProcessOptions options;
  options.timeout = std::chrono::seconds(60);
  // Runs the real program in a process of its own. The missing service is reported through the INI
  // file, with exit code 0 and nothing printed.
  auto r = platform::process::runProcess(testing::siblingProgram("fathomline-agent-testing"), {"phone-setup-wizard", requestPath, ini()}, options);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exitCode, 0) << r->standardError;
  EXPECT_EQ(r->standardOutput, "");
  EXPECT_EQ(system_.readFile(ini()), phoneSetupIni({{"phase", "error"}, {"message", std::string(kWizardFallbackMessage)}}));
  // Without the answer path there is nowhere to write a fallback, so this failure shows in the
  // exit code and on standard error.
  auto wrongCount = platform::process::runProcess(testing::siblingProgram("fathomline-agent-testing"), {"phone-setup-wizard", requestPath}, options);
  ASSERT_TRUE(wrongCount);
  EXPECT_EQ(wrongCount->exitCode, 1);
  EXPECT_EQ(wrongCount->standardError, "invalid installer setup request\n");
}

}  // namespace
}  // namespace tarnwick::host
