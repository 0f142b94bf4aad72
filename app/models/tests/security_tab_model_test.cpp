// The Security tab of a window bound to the stand-in core reads the password settings
// through the window's own incoming-connection model: a change made elsewhere (another
// window, the core) shows in the open tab as soon as the model's poll re-reads it.
#include <gtest/gtest.h>

#include <QApplication>

#include <memory>

#include "app/pages/home/desktop_tab_page.h"
#include "app/pages/settings/setting_controls.h"
#include "app/models/tests/session_fixture.h"
#include "engine/testing/ui_harness.h"

namespace tarnwick::app {
namespace {

using testing::SessionWindow;

// The one shown radio of a key under `root` (a rebuilt card makes new ones).
settings::Radio* shownRadio(QWidget* root, const QString& key) {
  for (auto* w : root->findChildren<QWidget*>(key))
    if (auto* r = dynamic_cast<settings::Radio*>(w); r && r->isVisible()) return r;
  return nullptr;
}

TEST(SecurityTabModelTest, APasswordLengthSetElsewhereShowsInTheOpenTab) {
  SessionWindow w;
  ASSERT_TRUE(w.window->shell());
  QWidget* root = w.host.rootWidget();
  // The page goes before the window, as a tab page does, also when a check below fails.
  std::unique_ptr<QWidget> page(buildSettingsPage(*w.window, "safety"));
  page->setParent(root);
  root->resize(1000, 760);
  page->resize(root->size());
  engine::testing::showWindow(root);
  ASSERT_TRUE(w.pumpUntil([&] {
    w.advance(std::chrono::milliseconds(500));
    auto* six = shownRadio(page.get(), "length:6");
    return six && six->selected();
  }));

  // Another window of this computer stores a new length.
  ASSERT_TRUE(QCoro::waitFor(w.shell().core().mainSetOption("temporary-password-length", "8")));
  EXPECT_TRUE(w.pumpUntil([&] {
    w.advance(std::chrono::milliseconds(500));
    auto* eight = shownRadio(page.get(), "length:8");
    return eight && eight->selected();
  }));
}

}  // namespace
}  // namespace tarnwick::app
