// The shared controls of the settings tabs: the option check box over the stores and the
// drop-down.
#include <gtest/gtest.h>

#include "app/shell/widgets/combo_box.h"
#include "app/pages/settings/tests/settings_fixture.h"

namespace tarnwick::app {
namespace {

using settings::OptionCheckBox;
using testing::SettingsFixture;

TEST(OptionCheckBoxTest, AFixedKeyShowsItsValueWithANormalLabelAndIgnoresTheUser) {
  SettingsFixture f;
  QWidget* root = f.shell.makeWindow();
  f.options.options["enable-audio"] = "N";
  f.options.fixed = {"enable-audio"};
  auto* box = new OptionCheckBox(f.shell.ctx, "Enable audio", "enable-audio", {}, root);
  box->show();
  EXPECT_FALSE(box->shownValue());
  EXPECT_FALSE(box->interactive());
  EXPECT_TRUE(box->label()->styleSheet().isEmpty()) << "the label keeps its normal colour";
  // Tries both ways in, a tap on the row and a click on the inner check box, because each could
  // reach the store on its own.
  engine::testing::tap(box);
  box->box()->click();
  f.settle();
  EXPECT_EQ(f.options.options["enable-audio"], "N");
  EXPECT_FALSE(box->shownValue());
}

// The box shows the opposite of the stored option. Nothing stored means discovery is on and denial
// is unchecked; the tap checks denial, which stores "N", and update receives false, the option's
// value and not the box's.
TEST(OptionCheckBoxTest, ReverseStoresTheOffFormAndUpdateGetsTheStoredValue) {
  SettingsFixture f;
  QWidget* root = f.shell.makeWindow();
  std::vector<bool> updates;
  OptionCheckBox::Params p;
  p.reverse = true;
  p.update = [&](bool v) { updates.push_back(v); };
  auto* box = new OptionCheckBox(f.shell.ctx, "Deny LAN discovery", "enable-lan-discovery", p, root);
  box->show();
  EXPECT_FALSE(box->shownValue()) << "discovery is on while nothing is stored, so denial is off";
  engine::testing::tap(box);
  f.settle();
  EXPECT_EQ(f.options.options["enable-lan-discovery"], "N");
  EXPECT_TRUE(box->shownValue());
  EXPECT_EQ(updates, std::vector<bool>{false});
}

// The store says off while the box must show on, so the shown value can only come from fakeValue.
// Unlike a fixed key, this one also greys the label.
TEST(OptionCheckBoxTest, AFakeValueIsShownAndDisablesTheRow) {
  SettingsFixture f;
  QWidget* root = f.shell.makeWindow();
  f.options.options["enable-keyboard"] = "N";
  OptionCheckBox::Params p;
  p.fakeValue = true;
  auto* box = new OptionCheckBox(f.shell.ctx, "Enable keyboard/mouse", "enable-keyboard", p, root);
  box->show();
  EXPECT_TRUE(box->shownValue());
  EXPECT_FALSE(box->interactive());
  EXPECT_TRUE(box->label()->styleSheet().contains(settings::disabledTextColor(f.shell.ctx).name(QColor::HexArgb)));
  engine::testing::tap(box);
  f.settle();
  EXPECT_EQ(f.options.options["enable-keyboard"], "N");
}

TEST(OptionCheckBoxTest, AfterARefusedOrAdjustedWriteTheBoxShowsWhatTheStoreHolds) {
  SettingsFixture f;
  QWidget* root = f.shell.makeWindow();
  // The write fails, and the box has to return to off, the default of this key, instead of keeping
  // the tick the tap asked for.
  f.options.writeError = "refused";
  auto* refused = new OptionCheckBox(f.shell.ctx, "Auto update", "allow-auto-update", {}, root);
  refused->show();
  engine::testing::tap(refused);
  f.settle();
  EXPECT_FALSE(refused->shownValue());
  // The second half needs writes to succeed, so that only the custom setter decides what is kept.
  f.options.writeError.reset();
  // A store that keeps something else than asked.
  OptionCheckBox::Params p;
  // Ignores the requested value and stores "N" each time. The key is taken by value and so lives
  // in the coroutine, whereas the captured fixture is reached through the lambda object.
  p.optSetter = [&f](std::string key, bool) -> QCoro::Task<CoreWritten> {
    f.options.options[key] = "N";
    co_return CoreWritten{};
  };
  // Empty text counts as on for this key, so the box starts checked and the first click asks for
  // off, which the setter happens to satisfy.
  f.options.options["enable-abr"] = "";
  auto* adjusted = new OptionCheckBox(f.shell.ctx, "Adaptive bitrate", "enable-abr", p, root);
  adjusted->show();
  EXPECT_TRUE(adjusted->shownValue());
  adjusted->box()->click();  // asks for off
  f.settle();
  EXPECT_FALSE(adjusted->shownValue());
  engine::testing::tap(adjusted);  // asks for on, the store keeps "N"
  f.settle();
  EXPECT_FALSE(adjusted->shownValue());
}

// With nothing stored the key's name decides: "enable-" keys start on, "allow-" keys and
// "direct-server" start off, and a key matching none of these starts on.
TEST(OptionCheckBoxTest, TheLocalStoreAndTheDefaultsByPrefix) {
  SettingsFixture f;
  QWidget* root = f.shell.makeWindow();
  OptionCheckBox::Params local;
  local.isServer = false;
  struct Case {
    const char* key;
    bool shown;
  } cases[] = {{"enable-tcp-punch", true}, {"allow-d3d-render", false}, {"direct-server", false}, {"other-key", true}};
  for (const auto& c : cases) {
    auto* box = new OptionCheckBox(f.shell.ctx, c.key, c.key, local, root);
    EXPECT_EQ(box->shownValue(), c.shown) << c.key;
  }
  // Off stores "N" as usual, but switching back on writes an explicit "Y" where "enable-hwcodec"
  // goes back to empty text.
  auto* webrtc = new OptionCheckBox(f.shell.ctx, "Enable WebRTC P2P connection", "enable-webrtc", local, root);
  webrtc->show();
  engine::testing::tap(webrtc);
  f.settle();
  EXPECT_EQ(f.options.localOptions["enable-webrtc"], "N");
  engine::testing::tap(webrtc);
  f.settle();
  EXPECT_EQ(f.options.localOptions["enable-webrtc"], "Y") << "WebRTC stores Y for on";
  // Shows that the server store was left alone. Using count matters, because the index operator
  // would create the entry it is looking for.
  EXPECT_FALSE(f.options.options.count("enable-webrtc"));
}

// Keys and labels are parallel lists, matched by position. "nope" is not among the keys, so index
// 0 is chosen, and the callback stays silent for that initial choice.
TEST(ComboBoxTest, AnUnknownOrEmptyInitialKeySelectsTheFirstEntryAndTheSameChoiceIsIgnored) {
  std::vector<std::string> changed;
  ComboBox unknown({"", "full", "view"}, {"Custom", "Full Access", "Screen Share"}, "nope",
                   [&](const std::string& k) { changed.push_back(k); });
  EXPECT_EQ(unknown.currentIndex(), 0);
  ComboBox empty({"", "full", "view"}, {"Custom", "Full Access", "Screen Share"}, "",
                 [&](const std::string& k) { changed.push_back(k); });
  EXPECT_EQ(empty.currentText(), "Custom");
  emit empty.activated(0);
  EXPECT_TRUE(changed.empty()) << "picking the shown text changes nothing";
  // Qt emits activated only for a user's choice, so the test sets the index and then emits the
  // signal by hand. The callback must run once in total and receive the key "view", not its label.
  empty.setCurrentIndex(2);
  emit empty.activated(2);
  EXPECT_EQ(changed, std::vector<std::string>{"view"});
  // The last argument turns the control off even though it has an entry to select.
  ComboBox disabled({"a"}, {"A"}, "a", {}, false);
  EXPECT_FALSE(disabled.isEnabled());
}

}  // namespace
}  // namespace tarnwick::app
