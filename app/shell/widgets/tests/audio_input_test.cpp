/*
 * Checks how AudioInput lists, reads and stores the sound input, first through its static
 * functions and then as a widget. A fake core holds the stored values in plain maps, which the
 * tests fill beforehand and read back afterwards. QCoro::waitFor runs each task to its end, so the
 * steps of a test follow one another in order.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <map>

#include "app/shell/testing/shell_test_env.h"
#include "app/shell/widgets/audio_input.h"

namespace tarnwick::app {
namespace {

using testing::ShellTestEnv;

// Stands in for the core with fields that a test sets directly. Lookups use operator[], so a key
// that was never written reads as the empty text, just like one stored empty.
class FakeAudioCore final : public AudioInputCore {
 public:
  std::vector<std::string> inputs;
  bool loopback = false;
  std::map<std::string, std::string> options;
  std::map<bool, std::string> voiceCall;  // by the connection-manager flag
  // Every answer is ready at once, so a view fills itself while it is made.

  QCoro::Task<CoreResult<std::vector<std::string>>> mainGetSoundInputs() override { co_return inputs; }
  CoreResult<bool> mainAudioSupportLoopback() override { return loopback; }
  QCoro::Task<CoreResult<std::string>> mainGetOption(const std::string& key) override { co_return options[key]; }
  QCoro::Task<CoreWritten> mainSetOption(const std::string& key, const std::string& value) override {
    options[key] = value;
    co_return CoreWritten{};
  }
  QCoro::Task<CoreResult<std::string>> getVoiceCallInputDevice(bool isCm) override { co_return voiceCall[isCm]; }
  QCoro::Task<CoreWritten> setVoiceCallInputDevice(bool isCm, const std::string& device) override {
    voiceCall[isCm] = device;
    co_return CoreWritten{};
  }
};

// With loopback supported and nothing stored, the system sound heads the list and is the current
// device.
TEST(AudioInput, SystemSoundComesFirstAndIsStoredAsTheEmptyText) {
  ShellTestEnv env;
  auto core = std::make_shared<FakeAudioCore>();
  core->inputs = {"Mic A", "Mic B"};
  core->loopback = true;
  const AudioDevicesInfo info = QCoro::waitFor(AudioInput::getDevicesInfo(env.ctx, core, false, false));
  EXPECT_EQ(info.devices, (std::vector<std::string>{"T(System Sound)", "Mic A", "Mic B"}));
  EXPECT_EQ(info.current, "T(System Sound)");

  // A missing key would read as empty too, so an old value is put there first to prove that
  // setDevice really writes the empty text.
  core->options["audio-input"] = "stale";
  (void)QCoro::waitFor(AudioInput::setDevice(env.ctx, core, "T(System Sound)", false, false));
  EXPECT_EQ(core->options["audio-input"], "");
  (void)QCoro::waitFor(AudioInput::setDevice(env.ctx, core, "Mic B", false, false));
  EXPECT_EQ(core->options["audio-input"], "Mic B");
  EXPECT_EQ(QCoro::waitFor(AudioInput::getValue(env.ctx, core, false, false)), "Mic B");
}

// `loopback` keeps its default of false here, so no system sound entry stands in for the missing
// choice.
TEST(AudioInput, WithoutSystemSoundNothingStoredReadsAsTheEmptyText) {
  ShellTestEnv env;
  auto core = std::make_shared<FakeAudioCore>();
  core->inputs = {"Mic A"};
  EXPECT_EQ(AudioInput::getDefault(env.ctx, *core), "");
  const AudioDevicesInfo info = QCoro::waitFor(AudioInput::getDevicesInfo(env.ctx, core, false, false));
  EXPECT_EQ(info.devices, (std::vector<std::string>{"Mic A"}));
  EXPECT_EQ(info.current, "");
}

// The last argument asks for the voice call and the one before it is the connection-manager flag,
// which selects the entry in `voiceCall`.
TEST(AudioInput, AVoiceCallUsesTheCoresDeviceOfItsSideAndLeavesTheOptionAlone) {
  ShellTestEnv env;
  auto core = std::make_shared<FakeAudioCore>();
  core->inputs = {"Mic A", "Mic B"};
  core->loopback = true;
  core->options["audio-input"] = "Mic A";
  core->voiceCall[true] = "Mic B";
  EXPECT_EQ(QCoro::waitFor(AudioInput::getValue(env.ctx, core, true, true)), "Mic B");
  // Nothing is stored for this side, and with loopback on that reads as the system sound, not as
  // the option's "Mic A".
  EXPECT_EQ(QCoro::waitFor(AudioInput::getValue(env.ctx, core, false, true)), "T(System Sound)");
  (void)QCoro::waitFor(AudioInput::setDevice(env.ctx, core, "Mic A", false, true));
  (void)QCoro::waitFor(AudioInput::setDevice(env.ctx, core, "T(System Sound)", true, true));
  // Each write landed on its own side: "Mic A" under false, and the system sound as empty text
  // under true, where "Mic B" was before.
  EXPECT_EQ(core->voiceCall[false], "Mic A");
  EXPECT_EQ(core->voiceCall[true], "");
  EXPECT_EQ(core->options["audio-input"], "Mic A");
}

// The builder records what it is given and keeps the select function, so the test can make a
// choice later as a user would.
TEST(AudioInput, TheViewShowsTheBuildersChoiceAndNothingWithoutADevice) {
  ShellTestEnv env;
  env.makeWindow();
  auto core = std::make_shared<FakeAudioCore>();
  std::vector<std::string> seen;
  std::string seenCurrent;
  std::function<void(const std::string&)> chosen;
  auto builder = [&](const std::vector<std::string>& devices, const std::string& current,
                     std::function<void(const std::string&)> select) -> QWidget* {
    seen = devices;
    seenCurrent = current;
    chosen = std::move(select);
    return new QLabel("choice");
  };
  {
    // No inputs and no loopback leave nothing to choose from, so the view gets ready but stays
    // hidden and does not call the builder.
    auto* empty = new AudioInput(env.ctx, core, builder, false, false, env.window.get());
    QCoreApplication::processEvents();
    ASSERT_TRUE(empty->ready());
    // isVisibleTo tells whether the view would show along with the window, whether or not the
    // window itself is on screen.
    EXPECT_FALSE(empty->isVisibleTo(env.window.get()));
    EXPECT_FALSE(empty->findChild<QLabel*>());
    EXPECT_TRUE(seen.empty());
    delete empty;
  }
  core->inputs = {"Mic A"};
  core->options["audio-input"] = "Mic A";
  auto* view = new AudioInput(env.ctx, core, builder, false, false, env.window.get());
  int stored = 0;
  view->setOnStored([&] { ++stored; });
  QCoreApplication::processEvents();
  ASSERT_TRUE(view->ready());
  EXPECT_TRUE(view->isVisibleTo(env.window.get()));
  EXPECT_EQ(seen, (std::vector<std::string>{"Mic A"}));
  EXPECT_EQ(seenCurrent, "Mic A");
  ASSERT_TRUE(chosen);
  // Changed behind the view's back, so that choosing the device it already shows still has a
  // visible effect in the store.
  core->options["audio-input"] = "other";
  chosen("Mic A");
  QCoreApplication::processEvents();
  // The callback must have run exactly once before the stored value is worth comparing.
  ASSERT_EQ(stored, 1);
  EXPECT_EQ(core->options["audio-input"], "Mic A");
}

}  // namespace
}  // namespace tarnwick::app
