#include "app/native/custom_cursor.h"

#include <gtest/gtest.h>

#include <set>

namespace tarnwick::app {
namespace {

class FakeCursorModel : public CursorModelAccess {
 public:
  std::set<std::string> registered;
  std::optional<std::string> shown;
  int fetches = 0;
  std::string nativeKey(CursorData& data, double scale) override { return "1_" + data.id + "@" + std::to_string(int(scale * 100)); }
  bool isRegistered(const std::string& key) const override { return registered.contains(key); }
  void fetchPixelsAgain(const CursorData&) override { ++fetches; }
  void markRegistered(const std::string& key, CursorData& data) override {
    registered.insert(key);
    data.image.clear();  // the model releases the pixels once the plugin has them
  }
  void markShown(const std::string& key) override { shown = key; }
  std::optional<std::string> lastShownKey() const override { return shown; }
};

class FakeCursorPlugin : public CustomCursorPlugin {
 public:
  std::vector<std::string> keys;
  void registerCursor(const std::string& key, const std::vector<uint8_t>&, int32_t, int32_t, double, double) override {
    keys.push_back(key);
  }
};

TEST(CustomCursorTest, ACursorIsRegisteredOnceAndShownEachTime) {
  FakeCursorModel model;
  FakeCursorPlugin plugin;
  std::vector<std::string> log;
  CursorData data{"7", {0x89, 'P', 'N', 'G'}, 16, 16, 2, 3};
  const auto first = buildCursorOfCache(model, plugin, &data, 1.0, [&](const std::string& l) { log.push_back(l); });
  const auto second = buildCursorOfCache(model, plugin, &data, 1.0);
  EXPECT_EQ(first, MouseCursor(ImageCursor{"1_7@100"}));
  EXPECT_EQ(second, first);
  EXPECT_EQ(plugin.keys, std::vector<std::string>{"1_7@100"});
  EXPECT_EQ(log, std::vector<std::string>{"Register custom cursor with key 1_7@100 (2,3)"});
}

TEST(CustomCursorTest, ReleasedPixelsKeepTheShownCursorUntilFetchedAgain) {
  FakeCursorModel model;
  FakeCursorPlugin plugin;
  EXPECT_EQ(buildCursorOfCache(model, plugin, nullptr, 1.0), MouseCursor(DeferCursor{}));  // nothing shown yet
  CursorData data{"7", {1}, 16, 16, 0, 0};
  buildCursorOfCache(model, plugin, &data, 1.0);
  // At another scale the key is new, but the pixels are gone.
  EXPECT_EQ(buildCursorOfCache(model, plugin, &data, 2.0), MouseCursor(ImageCursor{"1_7@100"}));
  EXPECT_EQ(model.fetches, 1);
  EXPECT_EQ(plugin.keys.size(), 1u);
}

}  // namespace
}  // namespace tarnwick::app
