// The Network and Display tabs over the fake core.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QSlider>

#include "app/shell/widgets/quality_editors.h"
#include "app/pages/settings/settings_display.h"
#include "app/pages/settings/settings_network.h"
#include "app/pages/settings/tests/settings_fixture.h"

namespace tarnwick::app {
namespace {

using testing::SettingsFixture;
using K = SettingsTabKey;

// Drives two settings tabs through their widgets, then reads back what reached the fake core and
// the fake options. A test fills the fakes first, since the first lookup of a tab opens the page;
// it then clicks or types, lets the page settle and checks the stored strings. Widgets are found
// by object name, and a failed lookup gives null, which is how a hidden row is asserted. The proxy
// tests skip the page and call the dialog's coroutine on a window of their own. Writes that wait
// are tested by moving the fixture's time forward with advance.
struct TabFixture : SettingsFixture {
  // The key picks the starting tab on the first call; a later call with another key looks that tab
  // up but does not switch to it.
  QWidget* tab(K key) {
    if (!page) page = open(key);
    settle();
    return page->pageOf(key);
  }
  DesktopSettingPage* page = nullptr;
};

TEST(NetworkTabTest, TheProxyAddressIsTestedWithoutItsSchemeAndStoredWithIt) {
  EXPECT_EQ(proxyAddressToTest("socks5://proxy.example:1080"), "proxy.example:1080");
  EXPECT_EQ(proxyAddressToTest("proxy.example:1080"), "proxy.example:1080");
  EXPECT_EQ(proxyAddressToTest("http://a://b"), "a");
  TabFixture f;
  f.shell.makeWindow(1100, 800);
  // The wait ends while the dialog is still open, which is why its fields can be filled in
  // afterwards.
  QCoro::waitFor(changeSocks5Proxy(f.shell.ctx, f.core));
  f.settle();
  QWidget* root = f.shell.window.get();
  auto* server = f.find(root, "proxyServer")->findChild<QLineEdit*>();
  ASSERT_TRUE(server);
  // The blanks at both ends must be gone from the tested address as well as from the stored one.
  server->setText("  socks5://proxy.example:1080 ");
  f.find(root, "proxyUser")->findChild<QLineEdit*>()->setText("me");
  auto* ok = qobject_cast<QPushButton*>(engine::testing::findByText(root, "T(OK)"));
  ASSERT_TRUE(ok);
  ok->click();
  f.settle();
  // The check gets the bare host and port, while the write below keeps the scheme.
  EXPECT_EQ(f.shell.dialogs.calls.back(), "mainTestIfValidServer(proxy.example:1080,false)");
  ASSERT_EQ(f.core.socksWrites.size(), 1u);
  EXPECT_EQ(f.core.socksWrites[0].first, "socks5://proxy.example:1080");
  // User and password are stored as one string around a colon; the password field was left alone,
  // so nothing follows it.
  EXPECT_EQ(f.core.socksWrites[0].second, "me:");
}

TEST(NetworkTabTest, ARejectedProxyStaysOpenWithTheCoresWords) {
  TabFixture f;
  f.shell.makeWindow(1100, 800);
  // The fake looks its answer up by the address under test. "bad:1" has no scheme, so the typed
  // text and the key are the same.
  f.shell.dialogs.serverAnswers["bad:1"] = "invalid_host";
  QCoro::waitFor(changeSocks5Proxy(f.shell.ctx, f.core));
  f.settle();
  QWidget* root = f.shell.window.get();
  f.find(root, "proxyServer")->findChild<QLineEdit*>()->setText("bad:1");
  qobject_cast<QPushButton*>(engine::testing::findByText(root, "T(OK)"))->click();
  f.settle();
  // A refused address must not reach the core, and the error shows up translated, as T(...), in
  // the same window.
  EXPECT_TRUE(f.core.socksWrites.empty());
  EXPECT_TRUE(engine::testing::findByText(root, "T(invalid_host)"));
}

TEST(NetworkTabTest, AFixedProxyIsShownReadOnlyWithOnlyCancel) {
  TabFixture f;
  f.shell.makeWindow(1100, 800);
  // Fixing the one option proxy-url is enough to lock the dialog. The stored address still shows,
  // and the OK button is left out rather than disabled.
  f.options.fixed = {"proxy-url"};
  f.core.socks = {"http://p:8080", "u", "secret"};
  QCoro::waitFor(changeSocks5Proxy(f.shell.ctx, f.core));
  f.settle();
  QWidget* root = f.shell.window.get();
  auto* server = f.find(root, "proxyServer")->findChild<QLineEdit*>();
  EXPECT_EQ(server->text(), "http://p:8080");
  EXPECT_FALSE(server->isEnabled());
  EXPECT_FALSE(engine::testing::findByText(root, "T(OK)"));
  EXPECT_TRUE(engine::testing::findByText(root, "T(Cancel)"));
}

TEST(NetworkTabTest, ThePublicServerHidesTheTlsAndUdpSwitches) {
  for (bool publicServer : {true, false}) {
    TabFixture f;
    f.shell.dialogs.publicServer = publicServer;
    QWidget* tab = f.tab(K::network);
    EXPECT_TRUE(f.find(tab, "serverTile"));
    EXPECT_TRUE(f.find(tab, "allow-websocket"));
    EXPECT_EQ(f.find(tab, "allow-insecure-tls-fallback") != nullptr, !publicServer);
    EXPECT_EQ(f.find(tab, "disable-udp") != nullptr, !publicServer);
  }
  // An outgoing-only build drops the UDP row but keeps the TLS one, so the two rows do not share a
  // single condition.
  TabFixture outgoing;
  outgoing.core.outgoingOnly = true;
  QWidget* tab = outgoing.tab(K::network);
  EXPECT_TRUE(outgoing.find(tab, "allow-insecure-tls-fallback"));
  EXPECT_FALSE(outgoing.find(tab, "disable-udp"));
}

TEST(NetworkTabTest, TheSwitchesWriteAndTheLockKeepsThemStill) {
  TabFixture f;
  QWidget* tab = f.tab(K::network);
  f.find(f.find(tab, "disable-udp"), "switch")->findChild<QCheckBox*>();
  qobject_cast<QCheckBox*>(f.find(f.find(tab, "disable-udp"), "switch"))->click();
  f.settle();
  EXPECT_EQ(f.options.options["disable-udp"], "Y");
  // The tab is looked up again because a write may make the page build it afresh, which would
  // leave the old pointer dangling.
  tab = f.page->pageOf(K::network);
  qobject_cast<QCheckBox*>(f.find(f.find(tab, "allow-websocket"), "switch"))->click();
  f.settle();
  EXPECT_EQ(f.options.options["allow-websocket"], "Y");

  TabFixture locked;
  // An installed program starts locked: the bar appears and the switch is still there, but
  // disabled.
  locked.core.installed = true;
  tab = locked.tab(K::network);
  EXPECT_TRUE(locked.find(tab, "lockBar"));
  EXPECT_FALSE(qobject_cast<QCheckBox*>(locked.find(locked.find(tab, "allow-websocket"), "switch"))->isEnabled());
}

TEST(DisplayTabTest, TheCustomBitrateOpensByItsValue) {
  // A stored value above 100 needs the wide range, so 1500 opens with "more" ticked and a maximum
  // of 2000. 5000 lies beyond even that and falls back to 50 out of 100, as do "0" and an empty
  // string.
  struct Case {
    const char* stored;
    int value, maximum;
    bool more;
  } cases[] = {{"1500", 1500, 2000, true}, {"5000", 50, 100, false}, {"0", 50, 100, false}, {"", 50, 100, false}};
  for (const auto& c : cases) {
    TabFixture f;
    f.core.userDefaults["image_quality"] = "custom";
    f.core.userDefaults["custom_image_quality"] = c.stored;
    QWidget* tab = f.tab(K::display);
    auto* slider = qobject_cast<QSlider*>(f.find(tab, "qualitySlider"));
    ASSERT_TRUE(slider) << c.stored;
    EXPECT_EQ(slider->value(), c.value) << c.stored;
    EXPECT_EQ(slider->maximum(), c.maximum) << c.stored;
    EXPECT_EQ(qobject_cast<QCheckBox*>(f.find(tab, "moreQuality"))->isChecked(), c.more) << c.stored;
    EXPECT_TRUE(f.find(tab, "fpsSlider"));
  }
  // A preset quality has no bitrate to choose, so the slider is not built at all.
  TabFixture balanced;
  balanced.core.userDefaults["image_quality"] = "balanced";
  EXPECT_FALSE(balanced.find(balanced.tab(K::display), "qualitySlider"));
}

TEST(DisplayTabTest, ClearingMoreAt800StoresOneHundredASecondLater) {
  TabFixture f;
  f.core.userDefaults["image_quality"] = "custom";
  f.core.userDefaults["custom_image_quality"] = "800";
  QWidget* tab = f.tab(K::display);
  // 800 does not fit the narrow range, so the slider drops to its new maximum of 100 at once,
  // while the store waits.
  qobject_cast<QCheckBox*>(f.find(tab, "moreQuality"))->click();
  auto* slider = qobject_cast<QSlider*>(f.find(tab, "qualitySlider"));
  EXPECT_EQ(slider->value(), 100);
  EXPECT_EQ(slider->maximum(), 100);
  // The two steps bracket the delay: at 900 ms the old "800" is still stored, at 1100 ms the new
  // value is, written as a decimal number.
  f.advance(std::chrono::milliseconds(900));
  EXPECT_EQ(f.core.userDefaults["custom_image_quality"], "800");
  f.advance(std::chrono::milliseconds(200));
  EXPECT_EQ(f.core.userDefaults["custom_image_quality"], "100.0");
}

TEST(DisplayTabTest, TheFrameRateIsStoredOnceWithTheLastValue) {
  TabFixture f;
  f.core.userDefaults["image_quality"] = "custom";
  QWidget* tab = f.tab(K::display);
  auto* fps = qobject_cast<QSlider*>(f.find(tab, "fpsSlider"));
  // The changes fall at 0, 300 and 600 ms, closer together than the one-second delay, and time
  // ends at 1900 ms. Storing each step would leave three writes.
  for (int v : {40, 45, 60}) {
    fps->setValue(v);
    f.advance(std::chrono::milliseconds(300));
  }
  f.advance(std::chrono::seconds(1));
  EXPECT_EQ(std::count(f.core.calls.begin(), f.core.calls.end(), "userDefault:custom-fps=60.0"), 1);
  // rfind with position 0 matches at the start of the string alone, so this counts writes of the
  // frame rate whatever their value and would catch a stray 40 or 45.
  EXPECT_EQ(std::count_if(f.core.calls.begin(), f.core.calls.end(),
                          [](const std::string& c) { return c.rfind("userDefault:custom-fps", 0) == 0; }),
            1);
}

TEST(DisplayTabTest, CodecsFollowTheHardwareDecodings) {
  // A codec missing from the answer counts as unsupported, and text that is not JSON gives neither
  // H.264 nor H.265. AV1 is offered in all three cases.
  struct Case {
    const char* answer;
    bool h264, h265;
  } cases[] = {{R"({"h264":true})", true, false}, {R"({"h264":false,"h265":true})", false, true}, {"not json", false, false}};
  for (const auto& c : cases) {
    TabFixture f;
    f.core.hwdecodings = c.answer;
    QWidget* codec = f.find(f.tab(K::display), "codec");
    EXPECT_TRUE(f.find(codec, "radio:av1")) << c.answer;
    EXPECT_EQ(f.find(codec, "radio:h264") != nullptr, c.h264) << c.answer;
    EXPECT_EQ(f.find(codec, "radio:h265") != nullptr, c.h265) << c.answer;
  }
  // A fixed option still shows which codec is in force, but its button cannot be used.
  TabFixture fixed;
  fixed.options.fixed = {"codec-preference"};
  fixed.core.userDefaults["codec-preference"] = "vp9";
  QWidget* codec = fixed.find(fixed.tab(K::display), "codec");
  auto* vp9 = fixed.find(codec, "radio:vp9")->findChild<QRadioButton*>();
  EXPECT_TRUE(vp9->isChecked());
  EXPECT_FALSE(vp9->isEnabled());
}

TEST(DisplayTabTest, PrivacyModeNeedsTwoImplementations) {
  TabFixture one;
  // The answer is a list of key and label pairs. With a single pair there is nothing to choose, so
  // the card is left out.
  one.core.privacyImpls = R"([["privacy_mode_impl_mag","Magnifier"]])";
  EXPECT_FALSE(one.find(one.tab(K::display), "privacyMode"));
  TabFixture two;
  two.core.privacyImpls = R"([["a","First"],["b","Second"]])";
  // No choice is stored yet, so the core's default decides which button is ticked; "b" is second
  // in the list, so picking the first entry would fail.
  two.core.defaultPrivacyImpl = "b";
  QWidget* card = two.find(two.tab(K::display), "privacyMode");
  ASSERT_TRUE(card);
  EXPECT_TRUE(two.find(card, "radio:b")->findChild<QRadioButton*>()->isChecked());
  engine::testing::tap(two.find(card, "radio:a"));
  two.settle();
  EXPECT_EQ(two.options.options["privacy-mode-impl-key"], "a");
}

TEST(DisplayTabTest, OtherDefaultsStoreTheirOffForms) {
  ASSERT_EQ(otherDefaultSettings().size(), 20u);
  for (bool customClient : {false, true}) {
    TabFixture f;
    f.options.customClient = customClient;
    f.core.userDefaults["enable-file-copy-paste"] = "Y";
    f.core.userDefaults["disable_audio"] = "Y";
    QWidget* tab = f.tab(K::display);
    engine::testing::tap(f.find(tab, "enable-file-copy-paste"));
    f.settle();
    engine::testing::tap(f.find(f.page->pageOf(K::display), "disable_audio"));
    f.settle();
    EXPECT_EQ(f.core.userDefaults["enable-file-copy-paste"], "N");
    // "Off" has two spellings here: a custom client stores an explicit "N", a standard one clears
    // the value. The file copy option above stores "N" in both.
    EXPECT_EQ(f.core.userDefaults["disable_audio"], customClient ? "N" : "");
    engine::testing::tap(f.find(f.page->pageOf(K::display), "allow-terminal-clipboard-write"));
    f.settle();
    // This row sits among the user defaults but writes to the local options.
    EXPECT_EQ(f.options.localOptions["allow-terminal-clipboard-write"], "Y");
  }
  // Disabling the settings locks the row kept in the local options, while view_only, a user
  // default, stays editable.
  TabFixture off;
  off.core.disableSettings = true;
  EXPECT_TRUE(isOtherDefaultSettingReadOnly(off.shell.ctx, off.core, "allow-terminal-clipboard-write"));
  EXPECT_FALSE(isOtherDefaultSettingReadOnly(off.shell.ctx, off.core, "view_only"));
}

}  // namespace
}  // namespace tarnwick::app
