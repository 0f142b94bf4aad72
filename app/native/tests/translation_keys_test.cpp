// Every translation key the viewer shows has an English text in the stand-in core.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/native/platform_ffi.h"
#include "app/native/tests/bridge_fixture.h"
#include "translation_keys_generated.h"

namespace tarnwick::app::testing {
namespace {

class TranslationKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(await(ffi.init({"main"})));
    impl = ffi.ffiBind();
    ASSERT_NE(impl, nullptr);
  }
  std::string english(const std::string& key) {
    auto text = ffi.translate(key, "en");
    return text ? *text : "<" + text.error().message + ">";
  }
  BridgeEnvironmentForTesting env;
  PlatformFFI ffi{makeSystemBridgeEnvironment(), [](const std::string&) {}};
  CorvexaImpl* impl = nullptr;
};

TEST_F(TranslationKeysTest, EveryKeyOfTheViewerHasAnEnglishText) {
  std::vector<std::string> missing;
  for (const char* key : kTranslationKeys) {
    const auto text = english(key);
    // A key that comes back as itself shows raw; so does a filled value still in its braces.
    const bool filledValue = std::string(key).find('{') != std::string::npos;
    if (text == key || (filledValue && text.find('{') != std::string::npos))
      missing.push_back(std::string(key) + " -> " + text);
  }
  std::string listed;
  for (const auto& m : missing) listed += "\n  " + m;
  EXPECT_TRUE(missing.empty()) << missing.size() << " keys without a text:" << listed;
  EXPECT_GT(std::size(kTranslationKeys), 50u);  // the scan of the sources found the keys at all
}

TEST_F(TranslationKeysTest, FilledValuesTakeTheirPlaceAndOrdinaryTextsStayAsTheyAre) {
  const struct {
    const char* name;
    const char* shown;
  } cases[] = {
      {"Continue with {GitHub}", "Continue with GitHub"},
      {"Install {TarnwickTechnician} Printer", "Install TarnwickTechnician Printer"},
      {"new-version-of-{Tarnwick Viewer}-tip", "A new version of Tarnwick Viewer is available"},
      {"upgrade_corvexa_server_pro_to_{1.1.10}_tip", "Please upgrade the account server to version 1.1.10 or newer."},
      {"{Unknown} pattern", "Unknown pattern"},
      {"Connect", "Connect"},
      {"an unknown-key", "an unknown-key"},
      {"shortcut-key-not-supported", "{} cannot be used in a shortcut"},  // the page fills this one itself
      {"unclosed {brace", "unclosed {brace"},
  };
  for (const auto& c : cases) EXPECT_EQ(english(c.name), c.shown) << c.name;
}

}  // namespace
}  // namespace tarnwick::app::testing
