// Pictures of the phone setup dialog: the approval request with its QR code, an
// invitation awaiting confirmation and the naming step, in both themes.
#include <gtest/gtest.h>

#include <QLineEdit>

#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/pages/technician/tarnwick_phone_setup.h"
#include "app/pages/technician/tests/console_fixture.h"
#include "app/pages/technician/tests/screenshot_fixture.h"

namespace tarnwick::app::phone_screenshots_test {
namespace {

using engine::testing::findByKey;
using engine::testing::tap;
using testing::waitUntil;
using testing::dressInTheme;
using testing::screenshotPath;
using testing::themeName;

QString phoneShot(const char* theme, const char* name) { return screenshotPath("phone-setup", theme, name); }

// A 29-module symbol with the three finder squares and a scatter of modules.
base::Json symbol() {
  // QR symbols measure 21 + 4k modules a side, and 29 is the size for k = 2.
  const int n = 29;
  std::vector<std::string> rows(n, std::string(n, '0'));
  auto finder = [&](int r, int c) {
    for (int i = 0; i < 7; ++i)
      for (int j = 0; j < 7; ++j) {
        // Dark outer ring and dark 3 by 3 core; the modules between them, such as (1, 1), stay
        // light.
        const bool ring = i == 0 || i == 6 || j == 0 || j == 6, core = i >= 2 && i <= 4 && j >= 2 && j <= 4;
        rows[r + i][c + j] = ring || core ? '1' : '0';
      }
  };
  // A formula instead of random modules keeps the pictures the same from run to run: (10, 10)
  // gives 300 % 5 = 0, dark, and (10, 11) gives 323 % 5 = 3, light.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) rows[i][j] = ((i * 7 + j * 13 + i * j) % 5 < 2) ? '1' : '0';
  // Clears 8 by 8 corners for 7 by 7 finders, so a light separator remains beside each one. This
  // has to come before the finder calls, which it would otherwise erase.
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) rows[i][j] = rows[i][n - 1 - j] = rows[n - 1 - i][j] = '0';
  finder(0, 0);
  finder(0, n - 7);
  finder(n - 7, 0);
  return base::Json(rows);
}

TEST(PhoneSetupScreenshots, PhasesInBothThemes) {
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    const char* theme = themeName(mode);
    testing::TestWindow window;
    QWidget* root = dressInTheme(window, mode);
    ShellContext& shell = *window.instance->shell();
    root->resize(900, 760);
    root->show();
    std::vector<base::Json> replies = {
        {{"phase", "pending"}, {"qr", symbol()}, {"pairCode", "482 913"}, {"pcName", "FRONT-DESK-01"}},
        {{"phase", "invitation"}, {"groupName", "Warehouse"}},
        {{"phase", "approved"}, {"groupName", "Warehouse"}},
    };
    // Requests take the replies in order: start, check invitation, approve. The index is clamped
    // to the last reply, so a further request, such as one sent on closing, gets "approved" again
    // instead of reading past the end.
    std::size_t next = 0;
    TarnwickPhoneSetup::Options options;
    options.approvalHost = "service.tarnwick.example";
    options.run = [&](base::Json) -> QCoro::Task<std::optional<base::Json>> {
      co_return replies[std::min(next++, replies.size() - 1)];
    };
    Future<bool> shown = showPhoneSetup(shell, options);
    // The QR widget appears once the first reply has been applied, so the picture can't catch the
    // dialog still loading.
    ASSERT_TRUE(waitUntil([&] { return findByKey(root, "host-pair-qr") != nullptr; }));
    ASSERT_TRUE(engine::testing::savePng(root, phoneShot(theme, "pending")));
    auto* dialog = static_cast<TarnwickPhoneSetup*>(findByKey(root, "tarnwick-phone-setup"));
    ASSERT_NE(dialog, nullptr);
    tap(findByKey(root, "host-pair-use-invitation"));
    dialog->invitationInput()->setText("https://service.tarnwick.example/invite/7Q2M");
    QCoro::waitFor(dialog->sendInvitation());
    ASSERT_TRUE(engine::testing::savePng(root, phoneShot(theme, "invitation")));
    // The second send with unchanged text is the confirmation; the first one merely showed the
    // group.
    QCoro::waitFor(dialog->sendInvitation());
    ASSERT_EQ(dialog->phase(), "approved");
    ASSERT_TRUE(engine::testing::savePng(root, phoneShot(theme, "approved")));
    tap(findByKey(root, "host-pair-cancel"));
    ASSERT_TRUE(waitUntil([&] { return shown.isDone(); }));
    // Handles events left over from closing while the replies captured by reference still exist.
    QCoreApplication::processEvents();
  }
}

}  // namespace
}  // namespace tarnwick::app::phone_screenshots_test
