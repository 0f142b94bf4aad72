// The registry stand-in: hives of both views in a temporary system root.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/registry/registry.h"

namespace tarnwick::platform::registry {
namespace {

// Gives every test its own empty system root and removes it afterwards, so that hives written by
// one test are not seen by another.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/registry-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // Must be set before a key is opened, since the hive is located and read at that moment.
    setenv("TARNWICK_SYSTEM_ROOT", root_.c_str(), 1);
    std::filesystem::create_directories(root_ / "registry");
  }
  void TearDown() override {
    std::filesystem::remove_all(root_);
    unsetenv("TARNWICK_SYSTEM_ROOT");
  }
  // The temporary stream closes at the end of the statement, so the content is written before the
  // next open reads it.
  void hive(const char* name, const std::string& json) { std::ofstream(root_ / "registry" / name) << json; }
  std::filesystem::path root_;
};

TEST_F(RegistryTest, ViewsKeysAndValueKinds) {
  hive("HKLM64.json", R"({"SOFTWARE\\Kantech\\Server": {"SerialNumber": {"type": 1, "text": "Aé"}},
                         "SOFTWARE\\Kantech\\b": {"N": {"type": 4, "number": 123456}, "Q": {"type": 11, "number": 5}},
                         "SOFTWARE\\Kantech\\A": {"Raw": {"type": 1, "hex": "410000"}}})");
  hive("HKLM32.json", R"({"SOFTWARE\\Other": {}})");
  auto key = Key::openLocalMachine(View::Bits64, "software\\KANTECH");
  ASSERT_TRUE(key);
  auto names = key->subKeyNames(10);
  ASSERT_TRUE(names);
  // Plain byte order would put "b" after "Server"; the lower-cased order puts it before.
  EXPECT_EQ(*names, (std::vector<std::string>{"A", "b", "Server"}));
  EXPECT_EQ(key->subKeyNames(1)->size(), 1u);

  auto server = Key::openLocalMachine(View::Bits64, "SOFTWARE\\Kantech\\server");
  ASSERT_TRUE(server);
  auto serial = server->value("serialnumber", 514);
  ASSERT_TRUE(serial);
  EXPECT_EQ(serial->kind, kString);
  // Two bytes for each of the two characters and two for the terminator make six, so the buffer of
  // 5 below is one too small.
  EXPECT_EQ(serial->bytes, std::string("A\0\xE9\0\0\0", 6));
  EXPECT_FALSE(server->value("SerialNumber", 5));  // more data than the buffer
  EXPECT_FALSE(server->value("Missing", 514));

  auto b = Key::openLocalMachine(View::Bits64, "SOFTWARE\\Kantech\\B");
  // 123456 is 0x0001E240, stored lowest byte first.
  EXPECT_EQ(b->value("N", 8)->bytes, std::string("\x40\xE2\x01\x00", 4));
  EXPECT_EQ(b->value("Q", 8)->bytes, std::string("\x05\0\0\0\0\0\0\0", 8));
  // Bytes given as hex stay as they are, even three of them for a string kind, and get no
  // terminator.
  EXPECT_EQ(Key::openLocalMachine(View::Bits64, "SOFTWARE\\Kantech\\A")->value("Raw", 8)->bytes, std::string("A\0\0", 3));

  EXPECT_FALSE(Key::openLocalMachine(View::Bits32, "SOFTWARE\\Kantech"));
  EXPECT_TRUE(Key::openLocalMachine(View::Bits32, "SOFTWARE"));
  // Replacing the file affects the next open, and a hive that does not parse holds no keys.
  hive("HKLM32.json", "not json");
  EXPECT_FALSE(Key::openLocalMachine(View::Bits32, "SOFTWARE"));
}

}  // namespace
}  // namespace tarnwick::platform::registry
