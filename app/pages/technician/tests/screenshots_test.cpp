// Pictures of the console in both themes, for people to look at (written under the
// build's screenshots folder): sign-in, the two-step step, and the fleet wide and compact.
#include <gtest/gtest.h>

#include <QDir>
#include <QLayout>

#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/pages/technician/tests/console_fixture.h"
#include "app/pages/technician/tests/screenshot_fixture.h"

namespace tarnwick::app::screenshots_test {
namespace {

using testing::ConsoleFixture;
using testing::waitUntil;
using testing::dressInTheme;
using testing::screenshotPath;
using testing::themeName;

// Each picture of this test lands in the "console" folder, so the light sign-in step becomes
// console/light-sign-in.png and its dark twin console/dark-sign-in.png.
QString consoleShot(const char* theme, const char* name) { return screenshotPath("console", theme, name); }

TEST(ConsoleScreenshots, SignInTwoStepAndFleetInBothThemes) {
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    const char* theme = themeName(mode);
    ConsoleFixture f(40);
    QWidget* root = dressInTheme(f.window, mode);
    auto& page = f.open();
    ASSERT_TRUE(waitUntil([&] { return f.settled(); }));
    // Only the email is in place for the first picture; the password follows once the picture is
    // written.
    f.type("email", "two@demo.test");
    ASSERT_TRUE(engine::testing::savePng(root, consoleShot(theme, "sign-in")));
    f.type("password", "second-password");
    engine::testing::tap(f.find("sign-in"));
    ASSERT_TRUE(waitUntil([&] { return page.codeStep() && f.settled(); }));
    // A half-typed code for the picture. The full six digits come after it, just before Verify is
    // pressed.
    f.type("code", "123");
    ASSERT_TRUE(engine::testing::savePng(root, consoleShot(theme, "two-step")));
    f.type("code", "123456");
    engine::testing::tap(f.find("verify"));
    // Being signed in does not yet mean the list has arrived, so the wait also asks for devices;
    // without it the picture could show an empty fleet.
    ASSERT_TRUE(waitUntil([&] { return page.signedIn() && !page.devices().empty() && f.settled(); }));
    ASSERT_TRUE(engine::testing::savePng(root, consoleShot(theme, "fleet-wide")));
    EXPECT_FALSE(page.computerList()->compact());
    // The same signed-in page is narrowed to 600 pixels, so one run gives both layouts: compact()
    // is false before the resize and true after it.
    root->resize(600, 760);
    page.resize(600, 760);
    ASSERT_TRUE(engine::testing::savePng(root, consoleShot(theme, "fleet-compact")));
    EXPECT_TRUE(page.computerList()->compact());
  }
}

}  // namespace
}  // namespace tarnwick::app::screenshots_test
