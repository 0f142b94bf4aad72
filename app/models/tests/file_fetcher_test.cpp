// The folder reader: peer reads matched to their answers, time-outs on the virtual clock,
// reconnections, the Desktop and home answers, and reads against the stand-in core.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/models/ffi.h"
#include "app/models/file_fetcher.h"
#include "app/models/file_model.h"
#include "app/models/job_records.h"
#include "app/models/tests/session_fixture.h"

namespace tarnwick::app::models {
namespace {

using testing::SessionWindow;

template <class T>
QCoro::Task<void> keepResult(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> out) {
  out->emplace(co_await std::move(task));
}

// Starts a read and keeps its result once it has one.
template <class T>
struct Started {
  std::shared_ptr<std::optional<T>> result = std::make_shared<std::optional<T>>();
  QCoro::Task<void> runner;
  explicit Started(QCoro::Task<T> task) : runner(keepResult(std::move(task), result)) {}
  bool done() const { return result->has_value(); }
  const T& value() const { return **result; }
};
using Read = Started<FetchResult<FileDirectory>>;

std::string listingText(const std::string& path, int64_t id = 0, const std::string& name = "a.txt") {
  return base::Json{{"id", id},
                    {"path", path},
                    {"entries", base::Json::array({base::Json{
                                    {"entry_type", 4}, {"modified_time", 1}, {"name", name}, {"size", 3}}})}}
      .dump();
}

// A fetcher whose peer requests are only recorded; answers are handed in by the test.
struct PeerReads {
  SessionWindow w;
  std::vector<std::pair<std::string, bool>> sent;
  bool refuse = false;
  FileFetcher::Hooks hooks() {
    return FileFetcher::Hooks{
      .timers = &w.window->timers(),
      .getSessionID = [] { return std::string(testing::kSessionId); },
      .core = [] { return static_cast<CorvexaImpl*>(nullptr); },
      .readRemoteDir = [this](std::string, std::string path, bool hidden) -> QCoro::Task<BridgeResult<void>> {
        sent.emplace_back(path, hidden);
        if (refuse) co_return std::unexpected(BridgeError::of(BridgeError::Kind::Core, "refused"));
        co_return BridgeResult<void>{};
      },
      .log = {},
      .windowGone = {}};
  }
  FileFetcher fetcher{hooks()};

  void answer(const std::string& text) { fetcher.tryCompleteTask(text, std::string("false")); }
};

TEST(FileFetcherTest, ReadsOfOnePathShareOneRequestAndTheOtherHiddenChoiceWaits) {
  PeerReads p;
  Read first(p.fetcher.fetchDirectory("/home/u", false, false));
  Read same(p.fetcher.fetchDirectory("/home/u", false, false));
  Read hidden(p.fetcher.fetchDirectory("/home/u", false, true));
  ASSERT_EQ(p.sent.size(), 1u);
  p.answer(listingText("/home/u"));
  ASSERT_TRUE(first.done() && same.done());
  EXPECT_EQ(first.value()->entries.size(), 1u);
  EXPECT_EQ(same.value()->path, "/home/u");
  // Only now does the read with hidden files go out.
  ASSERT_EQ(p.sent.size(), 2u);
  EXPECT_TRUE(p.sent[1].second);
  EXPECT_FALSE(hidden.done());
  p.answer(listingText("/home/u", 0, ".hidden"));
  ASSERT_TRUE(hidden.done());
  EXPECT_EQ(hidden.value()->entries[0]->name, ".hidden");

  // A peer answer for a folder nobody asked for completes nothing, and a refused request fails.
  p.answer(listingText("/elsewhere"));
  p.refuse = true;
  Read refused(p.fetcher.fetchDirectory("/x", false, false));
  ASSERT_TRUE(refused.done());
  EXPECT_EQ(refused.value().error().code, FetchCode::core);
  EXPECT_FALSE(p.fetcher.hasPendingRemoteRead("/x"));
}

TEST(FileFetcherTest, TheDesktopMarkerAndTheHomeAnswer) {
  PeerReads p;
  Read desktop(p.fetcher.fetchDirectory(kDesktopMarker, false, false));
  Read other(p.fetcher.fetchDirectory("/srv", false, false));
  p.answer(listingText("C:\\Users\\me\\Desktop", kDesktopListingId));
  ASSERT_TRUE(desktop.done());
  EXPECT_EQ(desktop.value()->id, kDesktopListingId);
  EXPECT_EQ(desktop.value()->path, "C:\\Users\\me\\Desktop");
  EXPECT_FALSE(other.done());
  p.answer(listingText("/srv"));
  ASSERT_TRUE(other.done());

  // The marker answered by a peer that does not know it: id 0 with the marker as path.
  Read unknown(p.fetcher.fetchDirectory(kDesktopMarker, false, false));
  p.answer(listingText(kDesktopMarker));
  ASSERT_TRUE(unknown.done());
  EXPECT_EQ(unknown.value()->id, 0);

  // Alone, the home read takes the answer that carries the home's real path.
  Read home(p.fetcher.fetchDirectory("", false, false));
  p.answer(listingText("/home/u"));
  ASSERT_TRUE(home.done());
  EXPECT_EQ(home.value()->path, "/home/u");

  // With a second read pending the answer matches only a read of its own path.
  Read home2(p.fetcher.fetchDirectory("", false, false));
  Read tmp(p.fetcher.fetchDirectory("/tmp", false, false));
  EXPECT_FALSE(p.fetcher.isLikelyRemoteHomeResponse("/home/u"));
  p.answer(listingText("/home/u"));
  EXPECT_FALSE(home2.done());
  p.answer(listingText("/tmp"));
  EXPECT_TRUE(tmp.done());
  EXPECT_FALSE(home2.done());
  EXPECT_TRUE(p.fetcher.isLikelyRemoteHomeResponse("/home/u"));
  p.answer(listingText("/home/u"));
  EXPECT_TRUE(home2.done());
}

TEST(FileFetcherTest, UnansweredReadsTimeOutAndReconnectionsFailEveryPendingRead) {
  PeerReads p;
  Read slow(p.fetcher.fetchDirectory("/slow", false, false));
  p.w.advance(std::chrono::milliseconds(29999));
  EXPECT_FALSE(slow.done());
  p.w.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(slow.done());
  EXPECT_EQ(slow.value().error().code, FetchCode::timeout);
  EXPECT_EQ(slow.value().error().message, "Failed to read dir, timeout");
  p.answer(listingText("/slow"));  // too late: nothing to complete, nothing breaks

  Read a(p.fetcher.fetchDirectory("/a", false, false));
  Read b(p.fetcher.fetchDirectory("/b", false, false));
  Read waiting(p.fetcher.fetchDirectory("/b", false, true));  // waits on /b's other choice
  p.fetcher.beginRemoteSession();
  for (const Read* r : {&a, &b, &waiting}) {
    ASSERT_TRUE(r->done());
    EXPECT_EQ(r->value().error().code, FetchCode::sessionChanged);
    EXPECT_EQ(r->value().error().message, kSessionChangedText);
  }
  EXPECT_EQ(p.sent.size(), 3u);  // the waiting read was never sent
  Read fresh(p.fetcher.fetchDirectory("/a", false, false));
  p.answer(listingText("/a"));
  EXPECT_TRUE(fresh.done() && fresh.value().has_value());
}

TEST(FileFetcherTest, APeerErrorWithoutJobFailsTheOnlyPendingRead) {
  PeerReads p;
  Read a(p.fetcher.fetchDirectory("/a", false, false));
  Read b(p.fetcher.fetchDirectory("/b", false, false));
  EXPECT_FALSE(p.fetcher.tryCompleteRemoteTaskWithError("denied"));  // two pending: whose?
  p.answer(listingText("/a"));
  EXPECT_TRUE(p.fetcher.tryCompleteRemoteTaskWithError("denied"));
  ASSERT_TRUE(b.done());
  EXPECT_EQ(b.value().error().message, "denied");
}

TEST(FileFetcherTest, AFetcherThatGoesEndsEveryPendingReadAsCancelled) {
  // The session's window closes while the peer still owes answers. A read left waiting would
  // keep its coroutine, and every caller awaiting it, suspended and never freed.
  PeerReads p;
  auto fetcher = std::make_unique<FileFetcher>(p.hooks());
  Read a(fetcher->fetchDirectory("/a", false, false));
  Read same(fetcher->fetchDirectory("/a", false, false));
  Read waiting(fetcher->fetchDirectory("/a", false, true));  // waits on /a's other choice
  Read b(fetcher->fetchDirectory("/b", false, false));
  fetcher.reset();
  for (const Read* r : {&a, &same, &waiting, &b}) {
    ASSERT_TRUE(r->done());
    EXPECT_EQ(r->value().error().code, FetchCode::sessionChanged);
  }
  EXPECT_EQ(p.sent.size(), 2u);  // the waiting read never went out
  p.w.advance(kRemoteReadTimeout);  // the time-outs went with the fetcher
}

// Against the stand-in core, through the session's file model as the core's events reach it.
struct StandinSession {
  SessionWindow w;
  std::shared_ptr<FFI> ffi;
  std::filesystem::path peerHome;
  StandinSession() {
    ffi = w.openSession("peer-1", SessionRole::fileTransfer, std::string(testing::kSessionId));
    StartOptions options;
    options.isFileTransfer = true;
    ffi->start("peer-1", options);
    EXPECT_TRUE(w.pumpUntil([&] { return ffi->ffiModel().peerInfo->received.get(); }));
    // The session opens both panes once ready; the reads below start after theirs.
    EXPECT_TRUE(w.pumpUntil([&] {
      auto& model = ffi->fileModel();
      return model.remoteController().directory.path.ends_with("\\Downloads") &&
             model.localController().directory.path.ends_with("\\Downloads");
    }));
  }
  FileFetcher& fetcher() { return ffi->fileModel().fileFetcher(); }
  template <class T>
  bool waitFor(const Started<T>& s) {
    return w.pumpUntil([&] { return s.done(); });
  }
};

TEST(FileFetcherTest, StandinAnswersPeerReadsErrorsAndReadsToRemove) {
  StandinSession s;
  Read home(s.fetcher().fetchDirectory("", false, false));
  ASSERT_TRUE(s.waitFor(home));
  ASSERT_TRUE(home.value()) << home.value().error().message;
  const std::string homePath = home.value()->path;
  EXPECT_FALSE(homePath.empty());

  // A folder the peer cannot read: the core's "job_error" with id 0 fails the read.
  Read missing(s.fetcher().fetchDirectory(homePath + "/no-such-folder", false, false));
  ASSERT_TRUE(s.waitFor(missing));
  ASSERT_FALSE(missing.value());
  EXPECT_EQ(missing.value().error().message, "Failed to read dir");

  // Two file lists for deleting under one job number: the second fails at once.
  JobID ids;
  const int64_t job = ids.next(s.ffi->core(), {});
  EXPECT_GE(job, 1);
  Read first(s.fetcher().fetchDirectoryRecursiveToRemove(job, homePath, false));
  Read second(s.fetcher().fetchDirectoryRecursiveToRemove(job, homePath, false));
  ASSERT_TRUE(s.waitFor(second));
  EXPECT_EQ(second.value().error().code, FetchCode::busy);
  ASSERT_TRUE(s.waitFor(first));
  ASSERT_TRUE(first.value()) << first.value().error().message;
  EXPECT_EQ(first.value()->id, job);

  // Empty sub-folders of a peer folder come back as their own event.
  Started<FetchResult<std::vector<FileDirectory>>> empty(s.fetcher().readEmptyDirs(homePath, false, false));
  ASSERT_TRUE(s.waitFor(empty));
  EXPECT_TRUE(empty.value()) << empty.value().error().message;
}

}  // namespace
}  // namespace tarnwick::app::models
