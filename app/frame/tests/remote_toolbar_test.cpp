// The floating session toolbar against the stand-in core: where it docks from the stored
// options and the window's cache, the drag handle's geometry and commit, syncs that meet a
// drag, the automatic collapse, the buttons and their entries, and screenshots of the bar on
// the top and left edges.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTest>

#include "app/shell/shared_state.h"
#include "app/pages/session/remote_page.h"
#include "app/pages/session/remote_tab_page.h"
#include "app/kinds/remote_desktop_window.h"
#include "app/models/desktop_tab_controller.h"
#include "app/window/window_kinds.h"
#include "app/models/canvas_model.h"
#include "app/models/image_model.h"
#include "app/frame/remote_toolbar.h"
#include "app/frame/remote_toolbar_menus.h"
#include "app/frame/toolbar_state.h"
#include "app/models/ffi.h"
#include "app/models/chat_model.h"
#include "app/models/ffi_model.h"
#include "app/models/recording_model.h"
#include <QLabel>
#include "app/models/input_model.h"
#include "app/models/tests/session_fixture.h"
#include "app/native/corvexa_impl.h"
#include "app/native/platform_ffi.h"
#include "tarnwick_test_paths.h"

namespace tarnwick::app {
namespace {

using models::FFI;

// ---- geometry ----

TEST(ToolbarGeometryTest, AlignmentSizesBoundsAndRawFractions) {
  // The fraction runs from 0 to 1 along the edge and is mapped to -1 to 1, while the other axis
  // stays pinned to the edge's side. A quarter down the left edge is 2 * 0.25 - 1 = -0.5, hence
  // (-1, -0.5).
  EXPECT_EQ(alignmentForEdge(ToolbarEdge::top, 0.0), QPointF(-1, -1));
  EXPECT_EQ(alignmentForEdge(ToolbarEdge::right, 0.5), QPointF(1, 0));
  EXPECT_EQ(alignmentForEdge(ToolbarEdge::bottom, 1.0), QPointF(1, 1));
  EXPECT_EQ(alignmentForEdge(ToolbarEdge::left, 0.25), QPointF(-1, -0.5));
  // Without a measured size a default bar 360 long and 40 thick is assumed. A measured size is
  // turned so that its longer side runs along the edge, whichever way round it was measured: 500 x
  // 66 becomes 66 x 500 on the left.
  EXPECT_EQ(toolbarSizeForEdge(ToolbarEdge::top, std::nullopt), QSizeF(360, 40));
  EXPECT_EQ(toolbarSizeForEdge(ToolbarEdge::left, std::nullopt), QSizeF(40, 360));
  EXPECT_EQ(toolbarSizeForEdge(ToolbarEdge::left, QSizeF(500, 66)), QSizeF(66, 500));
  EXPECT_EQ(toolbarSizeForEdge(ToolbarEdge::bottom, QSizeF(66, 500)), QSizeF(500, 66));
  // The given bounds hold on the top edge; on the right edge they are ignored and the full range
  // from 0 to 1 is open.
  EXPECT_EQ(fractionBoundsForEdge(ToolbarEdge::top, 0.2, 0.8), std::make_pair(0.2, 0.8));
  EXPECT_EQ(fractionBoundsForEdge(ToolbarEdge::right, 0.2, 0.8), std::make_pair(0.0, 1.0));
  // Picks the text the fraction is parsed from. With any-edge docking the stored fraction wins,
  // then the drag-x value on the top edge, then 0.5; the left edge skips drag-x. Without any-edge
  // docking the stored fraction is ignored, so "0.7" loses to a drag-x of "0.3" and, with no
  // drag-x, to "0.5".
  struct Case {
    ToolbarEdge edge;
    const char* dragX;
    bool anyEdge;
    const char* frac;
    const char* raw;
  } cases[] = {
      {ToolbarEdge::top, "0.3", true, "0.7", "0.7"},  {ToolbarEdge::top, "0.3", true, "", "0.3"},
      {ToolbarEdge::left, "0.3", true, "", "0.5"},    {ToolbarEdge::top, "", true, "", "0.5"},
      {ToolbarEdge::top, "0.3", false, "0.7", "0.3"}, {ToolbarEdge::top, "", false, "0.7", "0.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(toolbarRawFraction(c.edge, c.dragX, c.anyEdge, c.frac), c.raw) << c.raw;
  EXPECT_EQ(fractionText(0.5), "0.5");
  EXPECT_EQ(fractionText(1.0), "1");
  EXPECT_EQ(fractionText(0.0), "0");
  // 0.1 + 0.2 is not exactly 0.3 as a double, so this fails if the text form drops digits. A
  // stored fraction has to come back as the same number, or the place would shift a little with
  // each write and read.
  EXPECT_EQ(parseFraction(fractionText(0.1 + 0.2)), 0.1 + 0.2);
  EXPECT_FALSE(parseFraction("half"));
  EXPECT_FALSE(parseFraction(""));
  EXPECT_EQ(parseFraction(" 0.25 "), 0.25);
}

// The edge being previewed gets 50 taken off its distance, so the preview does not flicker between
// two edges when the pointer is near a corner.
TEST(ToolbarGeometryTest, TheNearestEdgeKeepsThePreviewEdgeAndBreaksTiesInOrder) {
  // 30 from the left, 60 from the top, previewing the top: 60 - 50 = 10 beats 30.
  EXPECT_EQ(nearestToolbarEdge({30, 60}, {1000, 800}, true, ToolbarEdge::top, ToolbarEdge::top), ToolbarEdge::top);
  // Preview on the right, pointer at (50, 50): top 50 and left 50 tie; the top comes first.
  EXPECT_EQ(nearestToolbarEdge({50, 50}, {1000, 800}, true, ToolbarEdge::right, ToolbarEdge::right), ToolbarEdge::top);
  // The top's head start is not enough here: 400 - 50 = 350 against 20 for the left.
  EXPECT_EQ(nearestToolbarEdge({20, 400}, {1000, 800}, true, ToolbarEdge::top, ToolbarEdge::top), ToolbarEdge::left);
  // Without any-edge docking the docked edge stays.
  EXPECT_EQ(nearestToolbarEdge({20, 400}, {1000, 800}, false, ToolbarEdge::top, ToolbarEdge::top), ToolbarEdge::top);
  // A view narrower than the bar: the middle, within the bounds.
  EXPECT_EQ(fractionForAlignedDrag(100, 10, 0, 300, 1, 360), 0.5);
  // The free room is 300 - 360, below zero, so there is nothing to divide by and the middle is
  // used. The lower bound of 0.6 then lifts 0.5 to 0.6.
  EXPECT_EQ(fractionForAlignedDrag(100, 10, 0.6, 300, 1, 360), 0.6);
  // Past the right end the fraction stops at the upper bound.
  EXPECT_EQ(fractionForAlignedDrag(5000, 10, 0, 1000, 1, 360), 1.0);
  // The offset along the edge is the fraction of the free room: (800 - 360) * 0.5 = 220. Across it
  // the bar sits flush with the view's border: 1000 - 40 = 960. On the bottom edge the same sums
  // give 640 and 760.
  EXPECT_EQ(toolbarOffsetForEdge(ToolbarEdge::right, {1000, 800}, {40, 360}, 0.5), QPointF(960, 220));
  EXPECT_EQ(toolbarOffsetForEdge(ToolbarEdge::bottom, {1000, 800}, {360, 40}, 1.0), QPointF(640, 760));
}

// ---- the toolbar over a session ----

struct Bar : testing::SessionWindow {
  std::shared_ptr<FFI> ffi;
  std::shared_ptr<ToolbarState> state;
  QWidget* view = nullptr;
  RemoteToolbar* toolbar = nullptr;
  // What the toolbar registered to hear of the pointer entering (true) or leaving (false) the
  // image. Tests call it in place of a real pointer; it is empty until make() has run.
  std::function<void(bool)> imageHandler;
  // The key the handler was registered under. An unregister with a different key leaves the
  // current handler in place.
  std::string imageKey;

  // Builds a window with a 1000 x 800 view but neither starts the session nor makes the toolbar,
  // so a test can store options in between. The positions and fractions the tests work out rest on
  // this size.
  Bar() {
    shell().assetsRoot = TARNWICK_ASSETS_DIR;
    initSharedStates(shell(), "peer-1");
    ffi = FFI::create(*window);
    host.rootWidget()->resize(1000, 800);
    view = new QWidget(host.rootWidget());
    // The style rule below selects by this name, so the background applies to the view and not to
    // the toolbar widgets created inside it.
    view->setObjectName("session-view");
    view->setAttribute(Qt::WA_StyledBackground);
    view->setStyleSheet("#session-view { background: #1d2733; }");
    view->setGeometry(0, 0, 1000, 800);
    host.rootWidget()->show();
    view->show();
  }
  // The toolbar goes first, while the members its callbacks capture through `this` are still
  // alive; left to its parent view it would go later, with the window. A test that deletes the
  // toolbar itself must call make() again, or this would delete it twice.
  ~Bar() {
    delete toolbar;
    toolbar = nullptr;
    if (ffi) QCoro::waitFor(ffi->close());
  }
  CorvexaImpl& core() { return *ffi->core(); }
  // The listener is attached before the session starts, so events sent during the start find it in
  // place. described() depends on this, as the peer description arrives that way.
  void start(models::StartOptions options = {}) {
    ffi->ffiModel().updateEventListener(ffi->sessionId(), "peer-1");
    ffi->start("peer-1", options);
  }
  bool described() {
    return pumpUntil([&] { return ffi->ffiModel().peerInfo->received.get(); });
  }
  // Writes straight to the core, past the toolbar. A bar that already exists does not notice until
  // its next sync.
  void sessionOption(const std::string& key, const std::string& value) {
    QCoro::waitFor(core().sessionPeerOption(ffi->sessionId(), key, value));
  }
  // The awaited answer is itself wrapped, and an outer one without a value is folded into nullopt.
  // A nullopt therefore does not tell a missing option from a failed read.
  std::optional<std::string> storedOption(const std::string& key) {
    auto v = QCoro::waitFor(core().sessionGetOption(ffi->sessionId(), key));
    return v ? *v : std::nullopt;
  }
  void localOption(const std::string& key, const std::string& value) {
    QCoro::waitFor(core().mainSetLocalOption(key, value));
  }
  // Makes a new state and a new toolbar and waits for nothing, so a test can look at the bar
  // before any sync has finished. An earlier toolbar is not deleted here; the caller does that
  // first.
  void make() {
    state = std::make_shared<ToolbarState>(ffi->core());
    toolbar = new RemoteToolbar(
        "peer-1", ffi, state,
        [this](const std::string& key, std::function<void(bool)> handler) {
          imageKey = key;
          imageHandler = std::move(handler);
        },
        [this](const std::string& key) {
          if (key == imageKey) imageHandler = nullptr;
        },
        view);
  }
  // Visibility alone is not enough: the tests dereference measuredSize and work out positions from
  // it, so both are waited for.
  bool shown() {
    return pumpUntil([&] { return toolbar->isVisible() && toolbar->measuredSize.get().has_value(); });
  }
  // Starts the session and shows its toolbar, lets it settle and forgets the calls made so far.
  bool shownAndSettled() {
    start();
    if (!described()) return false;
    make();
    if (!shown()) return false;
    settle();
    // The returned list is dropped. Together with the clear below this empties the record, so a
    // later callsOf() lists just what the test itself caused.
    callsOf("");
    taken.clear();
    return true;
  }
  // Lets what is queued run: the core's answers and the work scheduled after a turn. Tests
  // wait for what they expect with pumpUntil; this is for checking that nothing else moved.
  void settle() {
    // One round is not enough, because work that runs in it may ask the core something new whose
    // answer arrives in a later round. A docking sync, for instance, reads its options one after
    // another.
    for (int i = 0; i < 20; ++i) {
      env.control().flush();
      host.clock().flush();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
  }
  // Returns the first widget of the type below the toolbar, or null. dynamic_cast works without
  // the type having its own Q_OBJECT. Hidden widgets are found too, so a result does not mean that
  // the button can be seen.
  template <class T>
  T* find() {
    for (QWidget* w : toolbar->findChildren<QWidget*>())
      if (auto* t = dynamic_cast<T*>(w)) return t;
    return nullptr;
  }
  bool toggled(const std::string& name) {
    for (const auto& c : callsOf("session_toggle_option"))
      if (c["value"] == name) return true;
    return false;
  }
};

TEST(RemoteToolbarTest, TheFirstSessionWithAPeerShowsTheBarOnTheTopCentreOnceThePeerIsDescribed) {
  Bar t;
  // The bar is made before the session starts, the reverse of the other tests, so that its waiting
  // state can be observed.
  t.make();
  t.settle();
  // Nothing stored and nothing cached: the bar waits for the peer description.
  EXPECT_FALSE(t.toolbar->dockingReady.get());
  EXPECT_FALSE(t.toolbar->isVisible());
  t.start();
  ASSERT_TRUE(t.described());
  ASSERT_TRUE(t.shown());
  EXPECT_EQ(t.toolbar->edge.get(), ToolbarEdge::top);
  EXPECT_EQ(t.toolbar->fraction.get(), 0.5);
  EXPECT_EQ(t.toolbar->y(), 0);
  // The free room is split evenly on both sides; the tolerance of one pixel allows for an odd
  // remainder, since x() is a whole number.
  EXPECT_NEAR(t.toolbar->x(), (1000 - t.toolbar->width()) / 2.0, 1);
  // With any-edge docking off the place is written back on the top edge.
  t.settle();
  EXPECT_EQ(t.storedOption("remote-menubar-edge"), "top");
  EXPECT_EQ(t.storedOption("remote-menubar-frac"), "0.5");
}

TEST(RemoteToolbarTest, AStoredLeftEdgeWithoutAnyEdgeDockingBecomesTheTopAtTheDragXFraction) {
  Bar t;
  t.start();
  ASSERT_TRUE(t.described());
  // The three stored values disagree on purpose. The result, the top edge at 0.25, shows that just
  // drag-x was used and that the left edge and 0.9 were passed over.
  t.sessionOption("remote-menubar-edge", "left");
  t.sessionOption("remote-menubar-frac", "0.9");
  t.sessionOption("remote-menubar-drag-x", "0.25");
  t.make();
  ASSERT_TRUE(t.shown());
  EXPECT_EQ(t.toolbar->edge.get(), ToolbarEdge::top);
  EXPECT_EQ(t.toolbar->fraction.get(), 0.25);
  t.settle();
  EXPECT_EQ(t.storedOption("remote-menubar-edge"), "top");
  EXPECT_EQ(t.storedOption("remote-menubar-frac"), "0.25");
}

TEST(RemoteToolbarTest, AnyEdgeDockingReadsTheStoredEdgeAndClampsItsFraction) {
  // Covers the clamp (1.7 becomes 1.0), the fall back to drag-x on the top edge, the left edge
  // ignoring drag-x, and an unknown edge name with an unreadable fraction, which ends as the top
  // edge at 0.5.
  struct Case {
    const char* edge;
    const char* frac;  // "" for none
    const char* dragX;
    ToolbarEdge expectedEdge;
    double expected;
  } cases[] = {
      {"top", "1.7", "0.3", ToolbarEdge::top, 1.0},
      {"top", "", "0.3", ToolbarEdge::top, 0.3},
      {"left", "", "0.3", ToolbarEdge::left, 0.5},
      {"bottom", "0.2", "", ToolbarEdge::bottom, 0.2},
      {"sideways", "x", "", ToolbarEdge::top, 0.5},
  };
  for (const auto& c : cases) {
    Bar t;
    t.start();
    ASSERT_TRUE(t.described());
    t.localOption("allow-multi-edge-toolbar-dock", "Y");
    t.sessionOption("remote-menubar-edge", c.edge);
    // An empty string means that the option is not written at all, which is a different case from
    // storing an empty value.
    if (*c.frac) t.sessionOption("remote-menubar-frac", c.frac);
    if (*c.dragX) t.sessionOption("remote-menubar-drag-x", c.dragX);
    t.make();
    ASSERT_TRUE(t.shown()) << c.edge;
    EXPECT_EQ(t.toolbar->edge.get(), c.expectedEdge) << c.edge << " " << c.frac;
    EXPECT_DOUBLE_EQ(t.toolbar->fraction.get(), c.expected) << c.edge << " " << c.frac;
    if (c.expectedEdge == ToolbarEdge::left) {
      EXPECT_EQ(t.toolbar->x(), 0);
      EXPECT_GT(t.toolbar->height(), t.toolbar->width());
    }
  }
}

TEST(RemoteToolbarTest, ABarBuiltAgainForTheSessionShowsAtOnceFromTheWindowsCache) {
  Bar t;
  t.start();
  ASSERT_TRUE(t.described());
  t.make();
  ASSERT_TRUE(t.shown());
  // Written after the first bar has shown, so this record and not that bar's own is what the next
  // bar finds. The last argument says whether any-edge docking was on when the record was made.
  cacheToolbarDockingOptions(t.shell(), t.ffi->sessionId(), ToolbarEdge::top, 0.8, false);
  delete t.toolbar;
  t.make();
  // Shown from the cache before any sync ran.
  EXPECT_TRUE(t.toolbar->dockingReady.get());
  // Neither events nor core answers are pumped between make() and these checks, and 0.8 was never
  // stored as an option, so the value can come from nowhere but the cache.
  EXPECT_EQ(t.toolbar->fraction.get(), 0.8);
  // A record made with any-edge docking that is now off is not used.
  cacheToolbarDockingOptions(t.shell(), t.ffi->sessionId(), ToolbarEdge::left, 0.3, true);
  delete t.toolbar;
  t.make();
  // The record says any-edge docking was on while the option is off, so it is passed over and the
  // bar waits for a sync as if nothing were cached.
  EXPECT_FALSE(t.toolbar->dockingReady.get());
  ASSERT_TRUE(t.shown());
  EXPECT_EQ(t.toolbar->edge.get(), ToolbarEdge::top);
}

TEST(RemoteToolbarTest, TurningAnyEdgeDockingOnKeepsThePlaceAndWritesIt) {
  Bar t;
  t.start();
  ASSERT_TRUE(t.described());
  t.sessionOption("remote-menubar-drag-x", "0.3");
  t.make();
  ASSERT_TRUE(t.shown());
  EXPECT_EQ(t.toolbar->fraction.get(), 0.3);
  // With the option on, a bar built from scratch would take the left edge at 0.9 from the values
  // stored here. The bar already on screen keeps its own place and overwrites both.
  t.localOption("allow-multi-edge-toolbar-dock", "Y");
  t.sessionOption("remote-menubar-frac", "0.9");
  t.sessionOption("remote-menubar-edge", "left");
  t.toolbar->parentUpdated();
  t.settle();
  EXPECT_TRUE(t.toolbar->anyEdge.get());
  EXPECT_EQ(t.toolbar->edge.get(), ToolbarEdge::top);
  EXPECT_EQ(t.toolbar->fraction.get(), 0.3);
  EXPECT_EQ(t.storedOption("remote-menubar-edge"), "top");
  EXPECT_EQ(t.storedOption("remote-menubar-frac"), "0.3");
}

TEST(RemoteToolbarTest, DraggingAlongTheTopWritesEdgeFractionAndDragX) {
  Bar t;
  t.start();
  ASSERT_TRUE(t.described());
  t.make();
  ASSERT_TRUE(t.shown());
  auto* handle = t.toolbar->handle();
  ASSERT_NE(handle, nullptr);
  // Taken before the drag so that the check after the commit can show a whole drag moving the
  // count on by two.
  const int epoch = t.toolbar->dragEpoch();
  const QSizeF bar = *t.toolbar->measuredSize.get();
  // Pointer positions are in the view's coordinates, so the bar's own x is added. The bar is
  // grabbed 20 from its start.
  const QPointF down(t.toolbar->x() + 20, 30);
  handle->pointerDown(down);
  handle->dragStart();
  EXPECT_TRUE(t.toolbar->dragging.get());
  // Far down and right: without any-edge docking the preview stays on the top edge and stops
  // at the right bound.
  handle->updatePreview({5000, 700});
  EXPECT_EQ(t.toolbar->previewEdge.get(), ToolbarEdge::top);
  EXPECT_EQ(t.toolbar->previewFraction.get(), 1.0);
  ASSERT_TRUE(t.pumpUntil([&] { return t.toolbar->preview() && t.toolbar->preview()->isVisible(); }));
  EXPECT_EQ(t.toolbar->preview()->size(), bar.toSize());
  handle->updatePreview({down.x() + 100, 30});
  // The pointer less the grab offset is the bar's new start, and dividing by the free room gives
  // the fraction. A bar 360 wide would start at 320; moved by 100 it stands at 420 of 640, or
  // 0.65625.
  const double expected = (down.x() + 100 - 20) / (1000 - bar.width());
  EXPECT_NEAR(*t.toolbar->previewFraction.get(), expected, 1e-9);
  handle->commitPreview();
  EXPECT_FALSE(t.toolbar->dragging.get());
  EXPECT_EQ(t.toolbar->dragEpoch(), epoch + 2);
  EXPECT_NEAR(t.toolbar->fraction.get(), expected, 1e-9);
  t.settle();
  EXPECT_EQ(t.storedOption("remote-menubar-edge"), "top");
  EXPECT_EQ(t.storedOption("remote-menubar-frac"), fractionText(t.toolbar->fraction.get()));
  // On the top edge the commit also writes drag-x, the one value read back while any-edge docking
  // is off. Without it the next sync would lose the dragged place.
  EXPECT_EQ(t.storedOption("remote-menubar-drag-x"), fractionText(t.toolbar->fraction.get()));
  EXPECT_FALSE(t.toolbar->preview()->isVisible());
}

TEST(RemoteToolbarTest, DraggingToTheLeftEdgeKeepsTheGrabPointAlongTheBar) {
  Bar t;
  t.start();
  ASSERT_TRUE(t.described());
  t.localOption("allow-multi-edge-toolbar-dock", "Y");
  t.make();
  ASSERT_TRUE(t.shown());
  auto* handle = t.toolbar->handle();
  const QSizeF bar = *t.toolbar->measuredSize.get();
  // 300 along the bar is far more than its thickness when it stands upright, so the test fails if
  // the grab offset is not carried over to the new length. The minimum keeps the point on a
  // shorter bar.
  const double grab = std::min(300.0, bar.width() - 1);
  handle->pointerDown({t.toolbar->x() + grab, 20});
  handle->dragStart();
  // On the left edge the bar's length is its former width; with the grab point `grab` from
  // the bar's start, a pointer a quarter of the free room further down gives a quarter.
  const double room = 800 - bar.width();
  ASSERT_GT(room, 0);
  // For a bar 360 long the grab is at 300 and the room is 440, so the pointer is at y = 410 and
  // (410 - 300) / 440 = 0.25. At x = 10 the left edge is clearly nearest, even with the top's head
  // start of 50.
  handle->updatePreview({10, grab + room / 4});
  ASSERT_EQ(t.toolbar->previewEdge.get(), ToolbarEdge::left);
  EXPECT_NEAR(*t.toolbar->previewFraction.get(), 0.25, 1e-9);
  // Further down than the room allows: the end of the edge.
  handle->updatePreview({10, 790});
  EXPECT_EQ(t.toolbar->previewFraction.get(), 1.0);
  handle->updatePreview({10, grab + room / 4});
  handle->commitPreview();
  t.settle();
  EXPECT_EQ(t.toolbar->edge.get(), ToolbarEdge::left);
  EXPECT_EQ(t.storedOption("remote-menubar-edge"), "left");
  // drag-x describes a place along a horizontal edge, so a commit on the left edge leaves it
  // unwritten.
  EXPECT_FALSE(t.storedOption("remote-menubar-drag-x").has_value());
  ASSERT_TRUE(t.shown());
  EXPECT_EQ(t.toolbar->x(), 0);
}

TEST(RemoteToolbarTest, ADragThatEndsWhereItStartedWritesThePlaceAgain) {
  Bar t;
  ASSERT_TRUE(t.shownAndSettled());
  auto* handle = t.toolbar->handle();
  const QPointF at(t.toolbar->x() + 10, 10);
  handle->pointerDown(at);
  handle->dragStart();
  handle->updatePreview(at);
  handle->commitPreview();
  t.settle();
  std::vector<std::string> written;
  for (const auto& c : t.callsOf("session_peer_option")) written.push_back(c["name"].get<std::string>());
  // The commit does not compare with the former place: all three options are written even though
  // nothing moved. The list also fixes the order of the writes.
  EXPECT_EQ(written, (std::vector<std::string>{"remote-menubar-edge", "remote-menubar-frac", "remote-menubar-drag-x"}));
  EXPECT_DOUBLE_EQ(t.toolbar->fraction.get(), 0.5);
}

TEST(RemoteToolbarTest, ASyncOvertakenByANewerOneReadsNothingMore) {
  Bar t;
  ASSERT_TRUE(t.shownAndSettled());
  auto older = t.toolbar->syncDockingOptions(true);  // waits for its first read
  // Starting a second sync makes the first one out of date while it still waits for its answer.
  auto newer = t.toolbar->syncDockingOptions(true);
  t.settle();
  std::vector<std::string> read;
  for (const auto& c : t.callsOf("session_get_option")) read.push_back(c["arg"].get<std::string>());
  // The first read belongs to the older sync, which stops once it is answered. The other two are
  // the newer sync's, run to its end. The edge is not read, because any-edge docking is off.
  EXPECT_EQ(read, (std::vector<std::string>{"remote-menubar-frac", "remote-menubar-frac", "remote-menubar-drag-x"}));
  EXPECT_FALSE(t.toolbar->syncPending());
}

TEST(RemoteToolbarTest, ASyncDuringADragWaitsForTheDragAndRunsAfterIt) {
  Bar t;
  t.start();
  ASSERT_TRUE(t.described());
  t.make();
  ASSERT_TRUE(t.shown());
  auto* handle = t.toolbar->handle();
  // A sync that is waiting for the core when the drag begins.
  t.sessionOption("remote-menubar-drag-x", "0.1");
  auto syncing = t.toolbar->syncDockingOptions(true);
  handle->pointerDown(QPointF(t.toolbar->x() + 10, 10));
  handle->dragStart();
  t.settle();
  // The interrupted sync is not dropped but remembered, to be run once the drag is over.
  EXPECT_TRUE(t.toolbar->syncPending());
  EXPECT_EQ(t.toolbar->fraction.get(), 0.5);  // the sync gave way
  // A sync asked for during the drag is held back as well.
  auto held = t.toolbar->syncDockingOptions(true);
  t.settle();
  EXPECT_EQ(t.toolbar->fraction.get(), 0.5);
  handle->updatePreview(QPointF(t.toolbar->x() + 110, 10));
  // Copied now, because the commit ends the preview this value comes from.
  const double dragged = *t.toolbar->previewFraction.get();
  handle->commitPreview();
  EXPECT_DOUBLE_EQ(t.toolbar->fraction.get(), dragged);
  // The held-back sync runs after the drag: the cached place (the drag's) stands.
  t.settle();
  EXPECT_FALSE(t.toolbar->syncPending());
  // The commit replaced both the cached place and the stored 0.1, so the late sync finds the
  // dragged fraction and nothing jumps back.
  EXPECT_DOUBLE_EQ(t.toolbar->fraction.get(), dragged);
}

TEST(RemoteToolbarTest, TheUnpinnedBarCollapsesFiveSecondsAfterThePointerWentOntoTheImage) {
  Bar t;
  t.start();
  ASSERT_TRUE(t.described());
  t.make();
  ASSERT_TRUE(t.shown());
  t.settle();
  // Calling an empty std::function throws, so the test stops here if the toolbar registered no
  // handler.
  ASSERT_TRUE(t.imageHandler);
  t.imageHandler(true);
  // Time is moved by hand, so 4999 ms followed by one more pins the delay to exactly 5000 ms
  // without any real waiting.
  t.advance(std::chrono::milliseconds(4999));
  EXPECT_FALSE(t.state->collapse.get());
  t.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(t.state->collapse.get());
  t.settle();
  // Only the handle is left, with its expand button; the stored toggle is not touched.
  EXPECT_EQ(t.toolbar->body(), nullptr);
  ASSERT_NE(t.toolbar->handle(), nullptr);
  auto* expand = t.toolbar->handle()->findChild<QWidget*>("remote_toolbar_collapse");
  ASSERT_NE(expand, nullptr);
  EXPECT_EQ(expand->toolTip(), "Show Toolbar");
  // The automatic collapse changes the state in memory only. switchCollapse(), as the hide test
  // shows, also toggles the option in the core.
  EXPECT_FALSE(t.toggled("collapse_toolbar"));
}

TEST(RemoteToolbarTest, APinnedBarOrAPointerOffTheImageNeverCollapses) {
  // Two separate ways to stay open: a pinned bar ignores the pointer on the image, and leaving the
  // image again calls off a collapse that has already been scheduled.
  for (bool pinned : {true, false}) {
    Bar t;
    t.start();
    ASSERT_TRUE(t.described());
    t.make();
    ASSERT_TRUE(t.shown());
    t.settle();
    if (pinned) {
      t.state->switchPin();
      t.imageHandler(true);
    } else {
      t.imageHandler(true);
      t.imageHandler(false);
    }
    // Twice the collapse delay, so a timer that was still running would have fired by now.
    t.advance(std::chrono::seconds(10));
    EXPECT_FALSE(t.state->collapse.get()) << pinned;
  }
}

TEST(RemoteToolbarTest, HideShowsNeitherBarNorHandleAndKeepsTheCollapseState) {
  Bar t;
  t.start();
  ASSERT_TRUE(t.described());
  t.make();
  ASSERT_TRUE(t.shown());
  // Collapsed before being hidden, so that showing the bar again can reveal whether the collapse
  // was remembered: it returns without a body, as just the handle.
  t.state->switchCollapse(t.ffi->sessionId());
  t.state->switchHide(t.ffi->sessionId());
  t.settle();
  EXPECT_FALSE(t.toolbar->isVisible());
  t.state->switchHide(t.ffi->sessionId());
  t.settle();
  EXPECT_TRUE(t.toolbar->isVisible());
  EXPECT_EQ(t.toolbar->body(), nullptr);
  EXPECT_TRUE(t.toggled("hide-toolbar"));
  EXPECT_TRUE(t.toggled("collapse_toolbar"));
}

TEST(RemoteToolbarTest, AStateThatGoesBeforeTheCoreAnswersItsFirstReadIsLeftAlone) {
  Bar t;
  t.start();
  ASSERT_TRUE(t.described());
  // Each state goes while both of its reads are still on their way; the answers must not
  // reach into it (a memory checker sees it at once; the plain run, as the heap is reused).
  for (int i = 0; i < 50; ++i) {
    // The state goes out of scope at the end of each round, with no event loop turn in between, so
    // its answers can arrive only after it is gone.
    auto state = std::make_shared<ToolbarState>(t.ffi->core());
    auto reading = state->init(t.ffi->sessionId());
    (void)reading;
  }
  auto kept = std::make_shared<ToolbarState>(t.ffi->core());
  auto reading = kept->init(t.ffi->sessionId());
  (void)reading;
  // Shows that the reads really are answered. Otherwise the loop above would also pass if init()
  // did nothing.
  EXPECT_TRUE(t.pumpUntil([&] { return kept->initialized.get(); })) << "a state that stays is read in full";
}

TEST(RemoteToolbarTest, TechnicianButtonsCarryShortLabelsAndTheirWidths) {
  Bar t;
  t.start();
  ASSERT_TRUE(t.described());
  t.make();
  ASSERT_TRUE(t.shown());
  auto* close = t.find<toolbar::CloseMenu>();
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->button()->label(), "Disconnect");
  EXPECT_EQ(close->button()->buttonWidth(), 114);
  auto* pin = t.find<toolbar::PinMenu>();
  ASSERT_NE(pin, nullptr);
  EXPECT_EQ(pin->button()->label(), "Pin");
  // The button is checked straight after the switch with no pumping, so label, tooltip and colour
  // have to follow the state at once.
  t.state->switchPin();
  EXPECT_EQ(pin->button()->label(), "Unpin");
  EXPECT_EQ(pin->button()->tooltipText(), "Unpin Toolbar");
  EXPECT_EQ(pin->button()->color(), QColor::fromRgba(toolbar::ToolbarTheme::blueColor));
  // Fullscreen has no short label, which is reported as nullopt and not as an empty text.
  EXPECT_EQ(toolbar::tarnwickToolbarLabel(&t.shell(), "Fullscreen"), std::nullopt);
  // The record button follows the recording.
  auto* record = t.find<toolbar::RecordMenu>();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->button()->label(), "Record");
  // Sets the model's status directly; no recording is started in the core.
  t.ffi->recordingModel().updateStatus(true);
  EXPECT_EQ(record->button()->label(), "Stop recording");
  EXPECT_EQ(record->button()->buttonWidth(), toolbar::labeledButtonWidth("Stop recording"));
  // A Windows peer has no mobile actions; a session without the keyboard menu's connection
  // kind is a camera one (its own test).
  auto* mobile = t.find<toolbar::MobileActionMenu>();
  ASSERT_NE(mobile, nullptr);
  // The menu widget exists even when it has nothing to offer. isVisibleTo() asks about its own
  // hidden state, regardless of whether the toolbar or the window is showing.
  EXPECT_FALSE(mobile->isVisibleTo(t.toolbar));
}

TEST(RemoteToolbarTest, OutsideTheTechnicianAppButtonsHaveNoLabelsAndTheGivenWidth) {
  testing::ensureApplication();  // run alone, no window made the application yet
  toolbar::IconMenuButton::Options o;
  o.icon = toolbar::ToolbarIcon::ofAsset("assets/close.svg");
  o.tooltip = "Close";
  toolbar::IconMenuButton button(nullptr, o);
  // With no parent the button stands outside any session window. It gets no label and, as the
  // options name no width, takes the default of 32.
  EXPECT_FALSE(button.label());
  EXPECT_EQ(button.buttonWidth(), 32);
  EXPECT_EQ(button.sizeHint(), QSize(36, 44));
}

TEST(RemoteToolbarTest, RecordingButtonFollowsPermissionAndTheHideOption) {
  Bar t;
  t.start();
  ASSERT_TRUE(t.described());
  t.make();
  ASSERT_TRUE(t.shown());
  auto* record = t.find<toolbar::RecordMenu>();
  ASSERT_NE(record, nullptr);
  t.ffi->ffiModel().permissions["recording"] = false;
  // The permission was changed directly in the map, which tells nobody; the toolbar reacts to this
  // notification.
  t.ffi->ffiModel().notifyListeners();
  // The menu widget stays and only its button is removed, so `record` remains valid through the
  // whole test.
  EXPECT_EQ(record->button(), nullptr);
  // A recording started before the permission went keeps its stop button.
  t.ffi->recordingModel().updateStatus(true);
  ASSERT_NE(record->button(), nullptr);
  EXPECT_EQ(record->button()->tooltipText(), "Stop session recording");
  t.localOption("hide-recording-button", "Y");
  t.ffi->ffiModel().notifyListeners();
  // The hide option outranks a running recording, which the missing permission alone did not. It
  // was written past the model, hence the notification before this check.
  EXPECT_EQ(record->button(), nullptr);
}

TEST(RemoteToolbarTest, VoiceCallButtonShowsOnlyWhileWaitingOrConnected) {
  Bar t;
  t.start();
  ASSERT_TRUE(t.described());
  t.make();
  ASSERT_TRUE(t.shown());
  auto* voice = t.find<toolbar::VoiceCallMenu>();
  ASSERT_NE(voice, nullptr);
  EXPECT_EQ(voice->button(), nullptr);
  t.ffi->chatModel().voiceCallStatus.set(models::VoiceCallStatus::incoming);
  EXPECT_EQ(voice->button(), nullptr);
  t.ffi->chatModel().voiceCallStatus.set(models::VoiceCallStatus::waitingForResponse);
  // While waiting the button is a plain one whose click cancels the call. Once connected it is one
  // that opens a menu, so the type found here is part of what is tested.
  auto* waiting = dynamic_cast<toolbar::IconMenuButton*>(voice->button());
  ASSERT_NE(waiting, nullptr);
  EXPECT_EQ(waiting->tooltipText(), "Waiting");
  t.callsOf("");
  t.taken.clear();
  waiting->click();
  EXPECT_TRUE(t.pumpUntil([&] { return !t.callsOf("session_close_voice_call").empty(); }));
  t.ffi->chatModel().voiceCallStatus.set(models::VoiceCallStatus::connected);
  // Fetched again because the change of status replaced the button; `waiting` must not be used
  // from here on.
  auto* call = dynamic_cast<toolbar::IconSubmenuButton*>(voice->button());
  ASSERT_NE(call, nullptr);
  call->openMenu();
  ASSERT_NE(call->menu(), nullptr);
  // The last entry ends the call.
  auto entries = call->menu()->entries();
  ASSERT_FALSE(entries.empty());
  auto* end = dynamic_cast<toolbar::MenuButton*>(entries.back().data());
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(static_cast<QLabel*>(end->child())->text(), "End call");
}


TEST(RemoteToolbarTest, ACameraSessionHasNoKeyboardMenu) {
  Bar t;
  models::StartOptions camera;
  camera.isViewCamera = true;
  t.start(camera);
  ASSERT_TRUE(t.described());
  t.make();
  ASSERT_TRUE(t.shown());
  // The keyboard menu is not built at all for a camera session, unlike the mobile actions menu,
  // which is built and then hidden.
  EXPECT_EQ(t.find<toolbar::KeyboardMenu>(), nullptr);
  EXPECT_NE(t.find<toolbar::DisplayMenu>(), nullptr);
  EXPECT_NE(t.find<toolbar::CloseMenu>(), nullptr);
}

TEST(ToolbarStateTest, ThePinIsReadFromTheStoredStateAndAnUnreadableOneLeavesItUnpinned) {
  // A missing pin, a JSON null and an empty object count as unpinned without a word. A pin of the
  // wrong type or text that is not JSON is also unpinned, but leaves one line in the log.
  struct Case {
    const char* stored;
    bool pinned;
    bool logged;
  } cases[] = {
      {"", false, false},           {"{\"pin\":true}", true, false}, {"{\"pin\":false}", false, false},
      {"null", false, false},       {"{}", false, false},            {"{\"pin\":\"yes\"}", false, true},
      {"not json", false, true},
  };
  for (const auto& c : cases) {
    Bar t;
    // Stored before the state is made, because the pin is read in the constructor; no init()
    // follows here.
    QCoro::waitFor(t.core().setLocalUiOption("remoteMenubarState", c.stored));
    std::vector<std::string> logged;
    ToolbarState state(&t.core(), [&](const std::string& line) { logged.push_back(line); });
    EXPECT_EQ(state.pin.get(), c.pinned) << c.stored;
    ASSERT_EQ(logged.size(), c.logged ? 1u : 0u) << c.stored;
    if (c.logged) {
      EXPECT_EQ(logged[0].rfind("Failed to decode toolbar state ", 0), 0u) << logged[0];
    }
  }
  // Pinning stores the state as a JSON object.
  Bar t;
  ToolbarState state(&t.core());
  state.switchPin();
  // switchPin() hands the text to the core and returns, so the stored value is polled for and a
  // missing one counts as empty.
  EXPECT_TRUE(t.pumpUntil([&] { return t.core().getLocalUiOption("remoteMenubarState").value_or("") == "{\"pin\":true}"; }));
}

// ---- pictures of the bar over a remote session ----

// A remote-desktop window with one session to the stand-in peer, its first frame shown.
struct RemoteSession {
  testing::SessionWindow w{DesktopType::remote};
  ConnectionTabPage* state = nullptr;
  RemoteSession() {
    EntryDecision decision;
    decision.kind = EntryKind::multiWindow;
    decision.windowType = WindowType::remoteDesktop;
    decision.windowId = 1;
    // The id has to match the one page() looks up, or the page would never be found and the waits
    // would run out.
    decision.start = base::Json{{"type", 0}, {"id", "123456789"}, {"windowId", 1}};
    w.host.rootWidget()->resize(1000, 640);
    w.shell().assetsRoot = TARNWICK_ASSETS_DIR;
    buildRemoteDesktopWindow(*w.root, decision);
    w.host.rootWidget()->show();
    state = w.root->pageForTesting<ConnectionTabPage>();
  }
  // Clearing the tabs schedules widgets for deletion, which happens only when deferred deletes are
  // delivered, so they are sent here by hand. The pump then lets remaining work run while the
  // window still exists.
  ~RemoteSession() {
    if (state) state->tabController().clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    w.pumpUntil([] { return true; });
  }
  // Looked up on each call and null until the tab is there, so the waits can start before the page
  // has been created.
  RemotePage* page() { return state ? state->page("123456789") : nullptr; }
  RemoteToolbar* toolbar() { return page() ? page()->toolbar() : nullptr; }
  // The frame is pushed only once the peer has been described. The wait then covers both the image
  // and the flag that holds the page in its waiting state.
  bool firstImage() {
    if (!w.pumpUntil([&] { return page() && page()->ffi() && page()->ffi()->ffiModel().peerInfo->received.get(); }))
      return false;
    w.standin().pushFrame(page()->sessionId().c_str(), 0);
    return w.pumpUntil([&] { return page()->ffi()->imageModel().image() && !page()->ffi()->ffiModel().waitingForFirstImage.get(); });
  }
  // After a change of edge the measured size can lag behind the widget's real one. Requiring the
  // two to agree keeps the checks and the picture from catching a half-turned bar.
  bool barShownOn(ToolbarEdge edge) {
    return w.pumpUntil([&] {
      RemoteToolbar* bar = toolbar();
      return bar && bar->isVisible() && bar->edge.get() == edge && bar->measuredSize.get() && bar->body() &&
             *bar->measuredSize.get() == QSizeF(bar->size());
    });
  }
  // Moves the clock on by 200 ms in steps of 10, so that timers started in one step can fire in a
  // later one. The picture is only written, not compared with an earlier one; the check fails just
  // when saving does.
  void save(const char* name) {
    for (int i = 0; i < 20; ++i) w.advance(std::chrono::milliseconds(10));
    QApplication::processEvents();
    QDir().mkpath(TARNWICK_SCREENSHOT_DIR);
    EXPECT_TRUE(w.host.rootWidget()->grab().save(QString(TARNWICK_SCREENSHOT_DIR) + "/" + name));
  }
};

TEST(RemoteToolbarScreenshotTest, TheBarOnTheTopAndOnTheLeftEdgeOverARemoteSession) {
  RemoteSession t;
  ASSERT_TRUE(t.firstImage());
  CorvexaImpl* core = t.w.window->platformFFI().ffiBind();
  const std::string sid = t.page()->sessionId();
  QCoro::waitFor(core->sessionSetViewStyle(sid, "adaptive"));
  // The option was set directly in the core, so the canvas is told to read the view style again.
  QCoro::waitFor(t.page()->ffi()->canvasModel().updateViewStyle());
  ASSERT_TRUE(t.barShownOn(ToolbarEdge::top));
  // The pointer stays good for the rest of the test: docking on another edge turns the same
  // toolbar and does not build a new one.
  RemoteToolbar* bar = t.toolbar();
  // Docked on the top edge, centred, the handle below the buttons.
  EXPECT_EQ(bar->y(), 0);
  EXPECT_NEAR(bar->x() + bar->width() / 2.0, bar->parentWidget()->width() / 2.0, 1);
  EXPECT_GT(bar->handle()->y(), bar->body()->y());
  t.save("remote_toolbar_top.png");

  // With any-edge docking the stored left edge is taken: the bar stands on the left, the
  // handle to its right.
  QCoro::waitFor(core->mainSetLocalOption("allow-multi-edge-toolbar-dock", "Y"));
  QCoro::waitFor(core->sessionPeerOption(sid, "remote-menubar-edge", "left"));
  QCoro::waitFor(core->sessionPeerOption(sid, "remote-menubar-frac", "0.5"));
  // The three options are stored before this call, since the sync reads them. It is not awaited
  // here; barShownOn() pumps until its effect can be seen.
  auto syncing = bar->syncDockingOptions(true);
  ASSERT_TRUE(t.barShownOn(ToolbarEdge::left));
  EXPECT_EQ(bar->x(), 0);
  EXPECT_GT(bar->height(), bar->width());
  // A fraction of 0.5 centres the bar along the left edge, so now the vertical midpoints are
  // compared.
  EXPECT_NEAR(bar->y() + bar->height() / 2.0, bar->parentWidget()->height() / 2.0, 1);
  EXPECT_GT(bar->handle()->x(), bar->body()->x());
  t.save("remote_toolbar_left.png");
}

}  // namespace
}  // namespace tarnwick::app
