/*
 * Checks cleanWindowsPath and isLocalName from tables of inputs and wanted results, printing the
 * input of a failing row; neither needs a file system.
 */
#include "host/sessionfs/windows_names.h"

#include <gtest/gtest.h>

#include "base/strings/tests/device_name_spellings.h"

#include <string>
#include <utility>

namespace tarnwick::sessionfs {
namespace {

TEST(WindowsNames, CleanPathsAsWindowsResolvesThem) {
  // C:a\..\.. becomes C:.. because a drive without a root keeps the step it cannot undo; in the
  // D:\Data row the third ".." is at the root and is dropped.
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\a\\b", "C:\\a\\b"},
      {"C:/a//b/./c/../d\\", "C:\\a\\b\\d"},
      {"C:\\", "C:\\"},
      {"C:", "C:"},
      {"C:a\\..\\..", "C:.."},
      {"", "."},
      {".", "."},
      {"a\\..\\..\\b", "..\\b"},
      {"..\\..\\a\\..\\b", "..\\..\\b"},
      {"\\..\\a", "\\a"},
      {"a/b\\c/", "a\\b\\c"},
      {"\\\\srv\\share\\x\\..\\y", "\\\\srv\\share\\y"},
      {"//srv/share/x", "\\\\srv\\share\\x"},
      {"D:\\Data\\f1\\..\\..\\..\\f2", "D:\\f2"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(cleanWindowsPath(in), want) << in;
}

TEST(WindowsNames, LocalNamesStayBelowTheirBaseAndAvoidDeviceNames) {
  const std::pair<const char*, bool> cases[] = {
      {"a\\b", true},       {"a/b", true},         {".", true},          {"a\\..\\b", true},
      {"COM10", true},      {"", false},           {"\\a", false},       {"C:a", false},
      {"x:y", false},       {"a\\..\\..", false},  {"..\\a", false},     {"con", false},
      {"a\\NUL.txt", false}, {"a\\COM1", false},   {"aux .txt", false},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(isLocalName(in), want) << in;
  for (const auto name : base::testing::kDeviceNameSpellings) {
    EXPECT_FALSE(isLocalName(name)) << name;
    // A device name counts in the middle of a path too, so a check of the last component alone
    // would not pass here.
    EXPECT_FALSE(isLocalName("a\\" + std::string(name) + "\\b")) << name;
  }
  for (const auto name : base::testing::kOrdinaryNameSpellings) EXPECT_TRUE(isLocalName(name)) << name;
}

}  // namespace
}  // namespace tarnwick::sessionfs
