// The peer description and the display geometry: scaled widths, resolutions, the displays
// rectangle and its size reports, several UI sessions of one peer, and the resolution flags.
#include <gtest/gtest.h>

#include "app/shell/shared_state.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/tests/session_fixture.h"
#include "app/shell/widgets/overlay_dialog_manager.h"

namespace tarnwick::app::models {
namespace {

using testing::SessionWindow;

struct Described : SessionWindow {
  std::shared_ptr<FFI> ffi;
  Described() {
    ffi = openSession("peer-1");
  }
  FfiModel& model() { return ffi->ffiModel(); }
  // Starts the session against a peer that describes itself so.
  void startWith(const base::Json& description, StartOptions o = {}) {
    ASSERT_TRUE(standin().setPeerDescription(description.dump().c_str()));
    ffi->start("peer-1", o);
    // The wait ends as soon as the description is marked received; the pump after it lets work
    // queued by its arrival finish before the test looks at calls or rectangles.
    ASSERT_TRUE(pumpUntil([&] { return model().peerInfo->received.get(); }));
    env.pump();
  }
};

// The scale is the width divided by the scaled width, never below 1: 3840 / 1920 gives 2.0, while
// 1920 / 3840 would be 0.5 and stays 1.0. A number given as text counts too, so "1280" gives 1920
// / 1280 = 1.5. Zero and text that is no number fall back to 1.0 with a log line; an absent key
// does so silently.
TEST(PeerInfoTest, ScaledWidths) {
  Described d;
  struct Row {
    base::Json display;
    double scale;
    bool logged;
  };
  const Row rows[] = {
      {{{"width", 3840}, {"height", 2160}, {"scaled_width", 1920}}, 2.0, false},
      {{{"width", 1920}, {"height", 1080}, {"scaled_width", 3840}}, 1.0, false},
      {{{"width", 1920}, {"height", 1080}, {"scaled_width", "1280"}}, 1.5, false},
      {{{"width", 1920}, {"height", 1080}, {"scaled_width", 0}}, 1.0, true},
      {{{"width", 1920}, {"height", 1080}, {"scaled_width", "wide"}}, 1.0, true},
      {{{"width", 1920}, {"height", 1080}}, 1.0, false},
  };
  for (const auto& row : rows) {
    // Cleared for each row, so that a log line of an earlier row can't satisfy or spoil the check
    // of this one.
    d.lines.clear();
    EXPECT_DOUBLE_EQ(d.model().evtToDisplay(row.display).scale, row.scale) << row.display.dump();
    EXPECT_EQ(d.logged("Invalid scaled_width ("), row.logged) << row.display.dump();
  }
  // An empty description still gives a usable size. The original width of -1 marks it as not
  // reported, which is how the resolution flags tell it from 0.
  const Display defaults = d.model().evtToDisplay(base::Json::object());
  EXPECT_EQ(defaults.width, 1080);
  EXPECT_EQ(defaults.height, 720);
  EXPECT_EQ(defaults.originalWidth, -1);
}

TEST(PeerInfoTest, ResolutionsAreSortedLargestFirstAndBadTextKeepsTheOldList) {
  Described d;
  auto texts = [&] {
    std::vector<std::string> out;
    for (const auto& r : d.model().peerInfo->resolutions) out.push_back(r.toString());
    return out;
  };
  // Equal widths are ordered by height, so 1920x1200 comes before 1920x1080. The entry with height
  // 0 is dropped, which is why four entries give three texts.
  d.model().handleResolutions(R"([{"width":1280,"height":720},{"width":1920,"height":1080},{"width":1920,"height":1200},{"width":800,"height":0}])");
  const std::vector<std::string> sorted{"Resolution(1920,1200)", "Resolution(1920,1080)", "Resolution(1280,720)"};
  EXPECT_EQ(texts(), sorted);
  // The list may also come wrapped in an object under "resolutions". It replaces the earlier list
  // instead of being merged into it.
  d.model().handleResolutions(R"({"resolutions":[{"width":640,"height":480}]})");
  EXPECT_EQ(texts(), std::vector<std::string>{"Resolution(640,480)"});
  // Neither broken text nor a missing value clears the list: the 640x480 entry from the last good
  // call has to survive both.
  d.model().handleResolutions(std::string("{"));
  d.model().handleResolutions(std::nullopt);
  EXPECT_EQ(texts(), std::vector<std::string>{"Resolution(640,480)"});
  EXPECT_TRUE(d.logged("Failed to parse resolutions:"));
}

TEST(PeerInfoTest, TheDescriptionFromThePeerWithItsPlatformAdditions) {
  Described d;
  d.startWith({{"version", "1.4.1"},
               {"platform", "Linux"},
               {"hostname", "office"},
               {"displays", {{{"x", 0}, {"y", 0}, {"width", 3840}, {"height", 2160}, {"scale", 2.0}}}},
               {"resolutions", {{{"width", 1280}, {"height", 720}}, {{"width", 3840}, {"height", 2160}}}},
               {"features", {{"privacy_mode", true}}},
               {"platform_additions", {{"is_wayland", true}, {"corvexa_virtual_displays", {1}}}}});
  // This reference is read again after the sync event at the end, so the test relies on the model
  // updating the same object and not putting a new one in its place.
  const auto& info = *d.model().peerInfo;
  EXPECT_EQ(info.version, "1.4.1");
  EXPECT_EQ(info.hostname, "office");
  EXPECT_TRUE(info.isSupportMultiUiSession);
  EXPECT_TRUE(info.features.privacyMode);
  EXPECT_TRUE(info.isWayland());
  EXPECT_TRUE(info.isInstalled());  // not Windows
  EXPECT_EQ(info.CorvexaVirtualDisplays(), std::vector<int>{1});
  ASSERT_EQ(info.resolutions.size(), 2u);
  // The peer sent 1280 first; the largest-first order applies to the list inside a description as
  // well.
  EXPECT_EQ(info.resolutions[0].width, 3840);
  // A Linux display of scale 2 spans its scaled width.
  ASSERT_TRUE(d.model().displaysRect());
  EXPECT_EQ(d.model().displaysRect()->width(), 1920);
  // One display gives one size report for the whole start; a second would mean that the same
  // rectangle was reported twice.
  EXPECT_EQ(d.callsOf("session_set_size").size(), 1u);
  EXPECT_EQ(d.model().cachedPeerData.peerInfo.count("resolutions"), 0u);


  // Empty additions clear the virtual displays but leave is_wayland as it was. The two kinds of
  // addition thus have different lifetimes: one follows each sync, the other stays from the first
  // description.
  QCoro::waitFor(d.model().dispatch(base::Json{{"name", "sync_platform_additions"}, {"platform_additions", ""}}, d.ffi->sessionId(), "peer-1"));
  EXPECT_TRUE(info.isWayland());
  EXPECT_TRUE(info.CorvexaVirtualDisplays().empty());
}

TEST(PeerInfoTest, TwoDisplaysShownTogetherGiveOneRectangleAndTwoSizeReportsOnce) {
  Described d;
  d.startWith({{"current_display", 0},
               {"displays",
                {{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}},
                 {{"x", 1920}, {"y", 0}, {"width", 1280}, {"height", 1024}}}}});
  d.callsOf("session_set_size");
  // The start has already reported a size. The recorded calls are emptied so that the count of two
  // below covers only the switch.
  d.taken.clear();
  // Display -1 stands for all displays shown together.
  d.model().switchToNewDisplay(-1, d.ffi->sessionId(), "peer-1");
  ASSERT_TRUE(d.pumpUntil([&] { return d.callsOf("session_set_size").size() == 2; }));
  // Rect holds left, top, right and bottom. The second display starts at 1920 and is 1280 wide, so
  // the right edge is 3200; the bottom is the larger height, 1080 and not 1024. The size reports
  // still go out per display with each one's own size.
  EXPECT_EQ(*d.model().rect, (Rect{0, 0, 3200, 1080}));
  const auto sizes = d.callsOf("session_set_size");
  EXPECT_EQ(sizes[0]["display"], 0);
  EXPECT_EQ(sizes[0]["width"], 1920);
  EXPECT_EQ(sizes[1]["display"], 1);
  EXPECT_EQ(sizes[1]["height"], 1024);
  EXPECT_EQ(CurrentDisplayState::find(d.shell(), "peer-1")->get(), -1);
  // The same rectangle again reports nothing.
  QCoro::waitFor(d.model().updateCurDisplay(d.ffi->sessionId()));
  // Pumped before counting, so that a report set off by the update would have had its chance to
  // arrive. callsOf doesn't consume the calls, so an unchanged total of two means none was added.
  d.env.pump();
  EXPECT_EQ(d.callsOf("session_set_size").size(), 2u);
}

// Unlike the Linux display above, whose rectangle is already divided by the scale, a Windows
// display keeps 3840 in displaysRect, and only globalDisplaysRect gives 3840 / 2 = 1920.
TEST(PeerInfoTest, AWindowsDisplayKeepsItsWidthInTheRectangleAndIsScaledOnlyInTheGlobalOne) {
  Described d;
  d.startWith({{"platform", "Windows"}, {"displays", {{{"width", 3840}, {"height", 2160}, {"scale", 2.0}}}}});
  EXPECT_EQ(d.model().displaysRect()->width(), 3840);
  EXPECT_EQ(d.model().globalDisplaysRect()->width(), 1920);
}

TEST(PeerInfoTest, SwitchDisplayOfAnotherDisplayIsDroppedWhileThePeerHasTwoUiSessions) {
  Described d;
  const base::Json description{{"version", "1.4.0"},
                               {"displays",
                                {{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}},
                                 {{"x", 1920}, {"y", 0}, {"width", 1280}, {"height", 1024}}}}};
  d.startWith(description);
  // A second session of the same peer in the same window. It is held until the end of the test,
  // since the event is dropped only while two UI sessions exist.
  auto second = FFI::create(*d.window);
  second->start("peer-1");
  ASSERT_TRUE(d.pumpUntil([&] { return second->ffiModel().peerInfo->received.get(); }));
  const auto before = d.model().peerInfo->displays.get();
  // The event names display 1 while this session shows display 0. Taking it over would let one
  // session's switch move the other, so both the display list and the current index must stay. The
  // numbers arrive as text.
  QCoro::waitFor(d.model().dispatch(base::Json{{"name", "switch_display"}, {"display", "1"}, {"x", "0"}, {"y", "0"},
                                              {"width", "800"}, {"height", "600"}},
                                    d.ffi->sessionId(), "peer-1"));
  EXPECT_EQ(d.model().peerInfo->displays.get(), before);
  EXPECT_EQ(d.model().peerInfo->currentDisplay, 0);
}

TEST(PeerInfoTest, SwitchDisplayFromThePeerReplacesTheDisplayAndItsResolutions) {
  Described d;
  d.startWith({{"version", "1.0.0"},
               {"displays", {{{"width", 1920}, {"height", 1080}}, {{"x", 1920}, {"width", 1280}, {"height", 1024}}}},
               {"resolutions", {{{"width", 1280}, {"height", 1024}}}}});
  // The request goes out through the core and the peer's answer comes back as an event, so the
  // test waits for the index to change instead of checking it at once.
  d.ffi->core()->sessionSwitchDisplay(d.ffi->sessionId(), std::vector<int32_t>{1});
  ASSERT_TRUE(d.pumpUntil([&] { return d.model().peerInfo->currentDisplay == 1; }));
  d.env.pump();
  EXPECT_EQ(CurrentDisplayState::find(d.shell(), "peer-1")->get(), 1);
  // The rectangle now covers only display 1: left 1920, right 1920 + 1280 = 3200. Its absent "y"
  // reads as 0.
  EXPECT_EQ(*d.model().rect, (Rect{1920, 0, 3200, 1024}));
  ASSERT_EQ(d.model().peerInfo->resolutions.size(), 1u);
}

TEST(PeerInfoTest, ResolutionFlags) {
  struct Row {
    Display d;
    bool original, set, isVirtual;
  };
  // The original size is compared after scaling: 1280x720 at scale 2.0 is 2560x1440, so the first
  // row counts as original. An original size of 0x0 marks a virtual display and still counts as
  // set, whereas -1 means that none was reported.
  const Row rows[] = {
      {{0, 0, 2560, 1440, false, 1280, 720, 2.0}, true, true, false},
      {{0, 0, 1920, 1080, false, 1920, 1080, 1.0}, true, true, false},
      {{0, 0, 1920, 1080, false, 0, 0, 1.0}, false, true, true},
      {{0, 0, 1920, 1080, false, -1, -1, 1.0}, false, false, false},
  };
  Described d;
  for (const auto& row : rows) {
    d.model().peerInfo->displays.set({row.d});
    d.model().peerInfo->currentDisplay = 0;
    EXPECT_EQ(d.model().isOriginalResolution(), row.original);
    EXPECT_EQ(d.model().isOriginalResolutionSet(), row.set);
    EXPECT_EQ(d.model().isVirtualDisplayResolution(), row.isVirtual);
  }
  // With all displays shown there is no single one to ask, so the answer is false even though the
  // list still holds a display.
  d.model().peerInfo->currentDisplay = -1;
  EXPECT_FALSE(d.model().isOriginalResolutionSet());
}

TEST(PeerInfoTest, FollowCurrentDisplayChangesNothingWhileAllAreShown) {
  Described d;
  // While all displays are shown, following the peer's current display would drop the combined
  // view, so the event must neither change the index nor notify listeners.
  d.model().peerInfo->currentDisplay = -1;
  int notified = 0;
  d.model().addListener([&] { ++notified; });
  QCoro::waitFor(d.model().dispatch(base::Json{{"name", "follow_current_display"}, {"display_idx", "1"}}, d.ffi->sessionId(), "peer-1"));
  EXPECT_EQ(d.model().peerInfo->currentDisplay, -1);
  EXPECT_EQ(notified, 0);
  d.model().peerInfo->currentDisplay = 0;
  QCoro::waitFor(d.model().dispatch(base::Json{{"name", "follow_current_display"}, {"display_idx", "1"}}, d.ffi->sessionId(), "peer-1"));
  EXPECT_EQ(d.model().peerInfo->currentDisplay, 1);
  EXPECT_EQ(notified, 1);
  // The total covers both events, so the ignored one sent no switch request to the core either.
  EXPECT_EQ(d.callsOf("session_switch_display").size(), 1u);
}

TEST(PeerInfoTest, AnUnpluggedDisplayFallsBackToThePrimaryOneAndNoDisplaysIsReported) {
  Described d;
  d.startWith({{"current_display", 1}, {"displays", {{{"width", 1920}, {"height", 1080}}, {{"x", 1920}, {"width", 1280}, {"height", 1024}}}}});
  // The description's current display is taken as the primary one too, so both indexes are 1
  // before the unplugging.
  EXPECT_EQ(d.model().peerInfo->primaryDisplay, 1);
  // In this event the displays are JSON text, not an array. The new list has one entry, so index 1
  // is past its end and the session asks for display 0.
  QCoro::waitFor(d.model().dispatch(base::Json{{"name", "sync_peer_info"}, {"displays", R"([{"width":1920,"height":1080}])"}},
                                    d.ffi->sessionId(), "peer-1"));
  const auto switched = d.callsOf("session_switch_display");
  ASSERT_FALSE(switched.empty());
  EXPECT_EQ(switched.back()["value"], base::Json::array({0}));
  QCoro::waitFor(d.model().dispatch(base::Json{{"name", "sync_peer_info"}, {"displays", "[]"}}, d.ffi->sessionId(), "peer-1"));
  bool noDisplays = false;
  // The tag is searched for the words because it may hold more than the title.
  for (const auto& tag : d.ffi->dialogManager().openTags()) noDisplays |= tag.find("No Displays") != std::string::npos;
  EXPECT_TRUE(noDisplays);
}

}  // namespace
}  // namespace tarnwick::app::models
