/*
 * Checks how a cached cursor image becomes the mouse cursor to show, with fakes for the model and
 * the plugin. buildCursorOfCache gets a key from the model, registers the pixels if that name is
 * new, and returns an image cursor of that name. The fake model drops the pixels on registration,
 * so another scale finds none left; the builder then asks for a restore and falls back to the last
 * shown key, or defers if there is none.
 */
#include "app/native/custom_cursor.h"

#include <gtest/gtest.h>

#include <set>

namespace tarnwick::app {
namespace {

class FakeCursorModel : public CursorModelAccess {
 public:
  std::set<std::string> names;
  std::optional<std::string> last;
  std::vector<std::string> restores;
  // The scale is part of the key as a whole percentage: id "7" gives "1_7@100" at 1.0 and
  // "1_7@200" at 2.0.
  std::string nativeKey(CursorData& data, double scale) override { return "1_" + data.id + "@" + std::to_string(int(scale * 100)); }
  bool isRegistered(const std::string& name) const override { return names.contains(name); }
  void addKey(const std::string& name) override { names.insert(name); }
  void registered(CursorData& data) override { data.releasePixels(); }  // the plugin has them now
  void shown(const CursorData& data, const std::string& name) override {
    // The id "-2" is not remembered, so it cannot become the fallback cursor.
    if (data.id != "-2") last = name;
  }
  void restorePixelsOf(const std::string& key) override { restores.push_back(key); }
  std::optional<std::string> lastShownKey() const override { return last; }
};

class FakeCursorPlugin : public CustomCursorPlugin {
 public:
  std::vector<std::string> names;
  void registerCursor(const std::string& name, const std::vector<uint8_t>&, int32_t, int32_t, double, double) override {
    names.push_back(name);
  }
  void deleteCursor(const std::string&) override {}
  void showCursor(const std::string&) override {}
};

CursorData shape(const std::string& id) {
  CursorData d;
  d.id = id;
  // Four bytes per pixel: 16 * 16 * 4 = 1024.
  d.pixels = std::vector<uint8_t>(16 * 16 * 4, 0xFF);
  d.width = d.rasterWidth = 16;
  d.height = d.rasterHeight = 16;
  d.hotx = d.scaledHotx = 2;
  d.hoty = d.scaledHoty = 3;
  return d;
}

TEST(CustomCursorTest, ACursorIsRegisteredOnceAndShownEachTime) {
  FakeCursorModel model;
  FakeCursorPlugin plugin;
  std::vector<std::string> log;
  CursorData data = shape("7");
  const auto first = buildCursorOfCache(model, plugin, &data, 1.0, [&](const std::string& l) { log.push_back(l); });
  const auto second = buildCursorOfCache(model, plugin, &data, 1.0);
  EXPECT_EQ(first, MouseCursor(ImageCursor{"1_7@100"}));
  EXPECT_EQ(second, first);
  EXPECT_EQ(plugin.names, std::vector<std::string>{"1_7@100"});
  EXPECT_EQ(log, std::vector<std::string>{"Register custom cursor with key 1_7@100 (2,3)"});
}

TEST(CustomCursorTest, ReleasedPixelsKeepTheShownCursorUntilRestored) {
  FakeCursorModel model;
  FakeCursorPlugin plugin;
  EXPECT_EQ(buildCursorOfCache(model, plugin, nullptr, 1.0), MouseCursor(DeferCursor{}));  // nothing shown yet
  CursorData data = shape("7");
  buildCursorOfCache(model, plugin, &data, 1.0);
  // At another scale the name is new, but the pixels are gone.
  EXPECT_EQ(buildCursorOfCache(model, plugin, &data, 2.0), MouseCursor(ImageCursor{"1_7@100"}));
  // The restore is asked for by the plain id, not by the registered name with its scale.
  EXPECT_EQ(model.restores, std::vector<std::string>{"7"});
  EXPECT_EQ(plugin.names.size(), 1u);
}

}  // namespace
}  // namespace tarnwick::app
