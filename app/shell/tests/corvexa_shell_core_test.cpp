// The shell's helpers on a real binding to the stand-in core.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/shell/common.h"
#include "app/shell/corvexa_shell_core.h"
#include "app/shell/theme.h"
#include "app/native/core_library.h"
#include "app/native/corvexa_impl.h"
#include "app/shell/testing/shell_test_env.h"
#include "engine/bridge/receive_port.h"

namespace tarnwick::app {
namespace {

// The order of the members matters. ctx refers to core and env.timers, and core to impl, so
// destruction in reverse order takes each user down before what it uses. SetUp builds them in the
// matching order.
class ShellOnCore : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the library is opened. gtest makes a new fixture for each test, so each gets its
    // own directory, removed with the fixture.
    qputenv("CORVEXA_STANDIN_DIR", dir.path().toUtf8());
    auto library = CoreLibrary::open();
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with a null ctx.
    ASSERT_TRUE(library) << library.error();
    auto made = CorvexaImpl::create(*library, scope, engine::nativePostFunction());
    ASSERT_TRUE(made) << made.error().toString();
    impl = std::move(*made);
    core = std::make_unique<CorvexaShellCore>(*impl);
    // Only the timers come from env; its fake core plays no part in this context.
    ctx = std::make_unique<ShellContext>(*core, env.timers);
    ctx->logSink = [this](const std::string& l) { logged.push_back(l); };
  }
  QTemporaryDir dir;
  testing::ShellTestEnv env;
  BindingScope scope;
  std::unique_ptr<CorvexaImpl> impl;
  std::unique_ptr<CorvexaShellCore> core;
  std::unique_ptr<ShellContext> ctx;
  std::vector<std::string> logged;
};

TEST_F(ShellOnCore, BooleanOptionsAndTheThemeRoundTripThroughTheCoreStores) {
  EXPECT_TRUE(QCoro::waitFor(mainSetLocalBoolOption(*ctx, "enable-ui-http-on-core", false)).has_value());
  EXPECT_EQ(core->mainGetLocalOption("enable-ui-http-on-core"), "N");
  EXPECT_EQ(mainGetLocalBoolOptionSync(*ctx, "enable-ui-http-on-core"), false);
  QCoro::waitFor(mainSetBoolOption(*ctx, "allow-remote-restart", true));
  EXPECT_EQ(QCoro::waitFor(mainGetBoolOption(*ctx, "allow-remote-restart")), true);
  EXPECT_TRUE(QCoro::waitFor(ctx->theme().changeDarkMode(ThemeMode::dark)).has_value());
  EXPECT_EQ(ctx->theme().getThemeModePreference(), ThemeMode::dark);
  EXPECT_FALSE(translate(*ctx, "OK").empty());
  // The streamed front() is evaluated only when the expectation fails, so it is not called on an
  // empty vector.
  EXPECT_TRUE(logged.empty()) << logged.front();
}

}  // namespace
}  // namespace tarnwick::app
