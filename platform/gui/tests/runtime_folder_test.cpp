/*
 * Checks that the runtime folder is made for its owner alone, and refused once its group can reach
 * it.
 */
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/gui/runtime_folder.h"
#include "platform/gui/tests/gui_test_support.h"

namespace tarnwick::platform::gui {
namespace {

TEST(RuntimeFolderTest, RefusesAFolderOthersCanReach) {
  TempFolder runtime;
  ::setenv("TARNWICK_RUNTIME_DIR", runtime.path().c_str(), 1);
  auto made = privateRuntimeFolder("windows");
  ASSERT_TRUE(made) << made.error();
  struct stat st {};
  ASSERT_EQ(::stat(made->c_str(), &st), 0);
  // The mask drops the file type bits that `st_mode` also carries.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::chmod(made->c_str(), 0770);
  // The same name leads back to the folder just opened up.
  EXPECT_FALSE(privateRuntimeFolder("windows"));
  ::unsetenv("TARNWICK_RUNTIME_DIR");
}

}  // namespace
}  // namespace tarnwick::platform::gui
