// The start-up exports as the runner reads them, on the core stand-in loaded here.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "runner/core_library.h"
#include "runner/text_conversion.h"

namespace tarnwick::runner {
namespace {

// Sets a variable for one scope and unsets it at the end, so that the next check runs without it.
// Only the name's pointer is kept, so the name has to outlive the object, as a literal does.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  ~ScopedEnv() { ::unsetenv(name_); }

 private:
  const char* name_;
};

TEST(CoreLibraryTest, StringsNameAndInstallationFromTheCore) {
  auto core = loadCoreLibrary();
  ASSERT_TRUE(core);
  {
    auto strings = takeCoreStrings(*core);
    ASSERT_TRUE(strings);
    EXPECT_TRUE(strings->empty());  // an empty array: a window opens with the process arguments alone
  }
  {
    ScopedEnv env("TARNWICK_CORE_RETURN_ARGS", "--from-core\n second ");
    // The newline separates two strings, and the spaces around the second are kept.
    EXPECT_EQ(takeCoreStrings(*core), (std::vector<std::string>{"--from-core", " second "}));
  }
  {
    ScopedEnv env("TARNWICK_CORE_HANDLES_COMMAND_LINE", "1");
    // No list at all differs from the empty list above, with which a window still opens.
    EXPECT_EQ(takeCoreStrings(*core), std::nullopt);
  }
  EXPECT_EQ(applicationName(*core), "TarnwickTechnician");
  {
    // The last character lies beyond 16 bits and takes a surrogate pair in UTF-16, so the name
    // also checks that pairs survive conversion.
    ScopedEnv env("TARNWICK_CORE_APP_NAME", "Tärnwick Ω 𝄞");
    EXPECT_EQ(applicationName(*core), "Tärnwick Ω 𝄞");
  }
  {
    ScopedEnv env("TARNWICK_CORE_APP_NAME_FAILS", "1");
    EXPECT_EQ(applicationName(*core), "Corvexa");
  }
  EXPECT_FALSE(installationDisabled(*core));
  ScopedEnv env("TARNWICK_CORE_DISABLE_INSTALLATION", "1");
  EXPECT_TRUE(installationDisabled(*core));
}

TEST(CoreLibraryTest, MissingOptionalExportsKeepTheDefaults) {
  auto folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  auto core = loadCoreLibrary((folder / "testdata/corvexa/without_optional_exports/libcorvexa.so").string());
  ASSERT_TRUE(core);
  EXPECT_EQ(core->getAppName, nullptr);
  EXPECT_EQ(applicationName(*core), "Corvexa");
  // The same setting gives true in the test above, so false here shows the default being kept.
  ScopedEnv env("TARNWICK_CORE_DISABLE_INSTALLATION", "1");
  EXPECT_FALSE(installationDisabled(*core));
}

TEST(CommandLineTest, InvalidArgumentsBecomeEmptyOthersStayAsTheyAre) {
  const char* argv[] = {"TarnwickTechnician", " spaced ", "\xff\xfe", "ünï", "\xed\xa0\x80", "--cm", nullptr};
  // The program name is dropped. The bytes ff fe are not UTF-8, and ed a0 80 would encode the
  // surrogate U+D800, which UTF-8 forbids; each leaves an empty string in its place, so later
  // arguments do not shift.
  EXPECT_EQ(ReadCommandLineArguments(6, argv), (std::vector<std::string>{" spaced ", "", "ünï", "", "--cm"}));
  EXPECT_EQ(utf16ToUtf8(u"a\xD800"), std::nullopt);
}

}  // namespace
}  // namespace tarnwick::runner
