/*
 * Follows files dropped on a computer's panel through to the remote desktop. Raw paths are first
 * turned into distinct file entries, which are then sent through a file model to the desktop
 * folder that the Host names. The main window's handlers check the peer, obtain a fresh password
 * and open a session, and the drop target hands them its paths and waits for the reply. A fake
 * file model and recording callbacks stand in for the transfer and the session, so the tests can
 * see exactly what would have been sent or opened.
 */
#include <fstream>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QLabel>
#include <QMimeData>

#include "app/shell/testing/drawn_icon.h"

#include "app/service/tarnwick_launch_links.h"
#include "app/pages/technician/tarnwick_file_drop.h"
#include "app/pages/technician/tests/console_fixture.h"

namespace tarnwick::app {
namespace {

using file_transfer::FileDirectory;
using file_transfer::SelectedItems;
using testing::ConsoleFixture;
using testing::ConsoleTempFolder;

// Creates missing parent folders first, since an ofstream cannot. The temporary stream closes at
// the end of its statement, so the data is on disk before the path is returned and a later size
// check sees it.
std::string touch(const std::filesystem::path& path, const std::string& data = "x") {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << data;
  return path.string();
}

// The names of a and b differ only in case, which counts as a clash. Giving a twice is not a
// clash: {a, c, a} collapses to 2 entries. A relative path is told apart from an absolute one that
// does not exist, and a link to a file is accepted as a file.
TEST(FileDropTest, DroppedEntriesAreDistinctFilesWithDistinctNames) {
  ConsoleTempFolder tmp;
  const auto a = touch(tmp.path() / "one" / "Report.txt", "12345");
  const auto b = touch(tmp.path() / "two" / "report.TXT");
  const auto c = touch(tmp.path() / "one" / "notes.md");
  const auto link = (tmp.path() / "one" / "link-to-notes").string();
  std::filesystem::create_symlink(c, link);
  struct Case {
    std::vector<std::string> paths;
    std::string_view error;  // empty: accepted
    std::size_t entries = 0;
  } cases[] = {
      {{}, tarnwick_text::kNoFilesDropped},
      {{(tmp.path() / "one").string()}, tarnwick_text::kDropIndividualFiles},
      {{a, b}, tarnwick_text::kSameFileNames},
      {{"one/notes.md"}, tarnwick_text::kDropFromComputer},
      {{(tmp.path() / "missing.txt").string()}, tarnwick_text::kDropIndividualFiles},
      {{a, c, a}, "", 2},
      {{link}, "", 1},
  };
  for (const auto& k : cases) {
    auto entries = tarnwickDroppedEntries(k.paths);
    if (!k.error.empty()) {
      // The result holds either entries or an error, so each branch asserts which one it is before
      // reading it.
      ASSERT_FALSE(entries) << k.paths.size();
      EXPECT_EQ(entries.error().message, k.error);
    } else {
      ASSERT_TRUE(entries) << entries.error().message;
      EXPECT_EQ(entries->items.size(), k.entries);
      EXPECT_TRUE(entries->isLocal);
    }
  }
  auto one = tarnwickDroppedEntries({a});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->items[0].name, "Report.txt");
  // The size is the five bytes of "12345" written above. modifiedTime stays 0 although the file
  // was written a moment ago, so the real file time is not carried along.
  EXPECT_EQ(one->items[0].size, 5u);
  EXPECT_EQ(one->items[0].entryType, 4);
  EXPECT_EQ(one->items[0].modifiedTime, 0);
}

// Answers each directory request with the same prepared listing and records what it is asked and
// sent. Leaving listing empty plays a Host that does not know the desktop request.
struct FakeFileModel final : file_transfer::FileModel {
  QCoro::Task<std::optional<FileDirectory>> fetchRemoteDirectory(std::string path) override {
    asked.push_back(path);
    // Copied, so listing stays in place for a further request. The coroutine never suspends, which
    // lets QCoro::waitFor return without outside help.
    std::optional<FileDirectory> answer = listing;
    co_return answer;
  }
  bool remoteIsWindows() const override { return true; }
  void setRemoteCurrentDirectory(FileDirectory d) override { current = std::move(d); }
  void sendFiles(SelectedItems items, FileDirectory to) override { sent.emplace_back(std::move(items), std::move(to)); }
  std::optional<FileDirectory> listing;
  std::vector<std::string> asked;
  std::optional<FileDirectory> current;
  std::vector<std::pair<SelectedItems, FileDirectory>> sent;
};

TEST(FileDropTest, DroppedFilesGoToTheRemoteDesktopOfAHostThatKnowsIt) {
  ConsoleTempFolder tmp;
  const auto a = touch(tmp.path() / "a.txt");
  FakeFileModel old;
  auto refused = QCoro::waitFor(tarnwickSendDroppedFiles(old, {a}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, tarnwick_text::kUpdateHostForDrop);
  // The desktop is asked for by a reserved name, not by a guessed path, and an unanswered request
  // must stop everything before any file is sent.
  EXPECT_EQ(old.asked, std::vector<std::string>{"__tarnwick_desktop_v1__"});
  EXPECT_TRUE(old.sent.empty());

  FakeFileModel other;
  // This Host does answer, yet the listing is refused, so receiving a directory is not enough for
  // it to count as the remote desktop.
  other.listing = FileDirectory{3, "C:\\Users\\Dana\\Desktop", {}};
  auto missing = QCoro::waitFor(tarnwickSendDroppedFiles(other, {a}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, tarnwick_text::kRemoteDesktopFolderMissing);

  FakeFileModel current;
  current.listing = FileDirectory{-58, "C:\\Users\\Dana\\Desktop\\", {{4, 0, "old.txt", "", 1}}};
  ASSERT_TRUE(QCoro::waitFor(tarnwickSendDroppedFiles(current, {a})));
  ASSERT_EQ(current.sent.size(), 1u);
  EXPECT_EQ(current.sent[0].first.items.at(0).path, a);
  EXPECT_EQ(current.sent[0].second.path, "C:\\Users\\Dana\\Desktop\\");
  // The model's current directory must hold full paths for its entries: folder and name are
  // joined, and the backslash that already ends the folder is not doubled.
  EXPECT_EQ(current.current->entries.at(0).path, "C:\\Users\\Dana\\Desktop\\old.txt");
}

// Signs in to the console fixture's service and replaces both ways of opening a session with
// record(), so a test can compare the peer, password and paths handed over.
struct HandlerFixture {
  HandlerFixture() {
    base::Json body{{"email", "admin@demo.test"}, {"password", "right-password"}, {"remembered", false}};
    // Kept as a flag because GoogleTest's ASSERT macros cannot be used in a constructor; each test
    // must assert it before going on.
    signedIn = QCoro::waitFor(api->request("/api/login", body)).has_value();
    // The callbacks capture this, so the fixture must not be copied or moved: openings would go on
    // recording into the old object.
    openings.fileDrop = [this](std::string peer, std::string password, std::vector<std::string> paths) {
      return record(peer, password, paths);
    };
    openings.fileTransfer = [this](std::string peer, std::string password) { return record(peer, password, {}); };
  }
  // The parameters are taken by value so that the coroutine owns them for as long as it runs.
  QCoro::Task<SessionOpening> record(std::string peer, std::string password, std::vector<std::string> paths) {
    opened.push_back({peer, password, paths});
    co_return SessionOpening{};
  }
  std::string peerOf(std::size_t i) {
    return managedPeerString(f.service.devices()["devices"][i]["corvexaId"].get<std::string>(), "127.0.0.1");
  }
  struct Opened {
    std::string peer, password;
    std::vector<std::string> paths;
  };
  // Order matters: api is made from f, so f must be declared first, and is then also destroyed
  // after it.
  ConsoleFixture f{6};
  ConsoleTempFolder tmp;
  std::shared_ptr<TarnwickApi> api = f.makeApi();
  bool signedIn = false;
  TarnwickFileTransferOpenings openings;
  std::vector<Opened> opened;
};

TEST(FileDropTest, TheMainWindowOpensTransfersWithAFreshAuthorization) {
  HandlerFixture h;
  ASSERT_TRUE(h.signedIn);
  const auto a = touch(h.tmp.path() / "a.txt"), b = touch(h.tmp.path() / "b.txt");
  const std::string peer = h.peerOf(0);
  // The monitor query must not reach the session: the opened peer is the bare one followed by
  // "?key=". The repeated path is dropped as well, leaving a and b in their order.
  base::Json drop{{"peer", peer + "?tarnwick-monitor=1"}, {"paths", {a, b, a}}};
  EXPECT_EQ(QCoro::waitFor(tarnwickOpenFileDrop(h.api, h.openings, drop)), (base::Json{{"opened", true}}));
  ASSERT_EQ(h.opened.size(), 1u);
  EXPECT_TRUE(h.opened[0].peer.starts_with(peer + "?key="));
  // The session gets a password of its own, not the one typed at sign-in.
  EXPECT_TRUE(h.opened[0].password.starts_with("twct_"));
  EXPECT_EQ(h.opened[0].paths, (std::vector<std::string>{a, b}));

  EXPECT_EQ(QCoro::waitFor(tarnwickOpenFileTransfer(h.api, h.openings, base::Json{{"peer", peer}})), (base::Json{{"opened", true}}));
  ASSERT_EQ(h.opened.size(), 2u);
  EXPECT_TRUE(h.opened[1].paths.empty());

  // Each row must be refused with its own message. An empty transfer text skips the second call,
  // because those peers are valid and only their paths are wrong or absent: a plain transfer would
  // open and spoil the count checked after the loop.
  struct Case {
    base::Json argument;
    std::string_view drop, transfer;
  } cases[] = {
      {base::Json{{"peer", "999999999/r@127.0.0.1:21216"}, {"paths", {a}}}, tarnwick_text::kAccessNoLongerAvailable, tarnwick_text::kFileTransferUnavailable},
      {base::Json{{"peer", "412000100/r@evil.example:21216"}, {"paths", {a}}}, tarnwick_text::kOpenFromComputerList, tarnwick_text::kOpenFromComputerList},
      {base::Json{{"peer", peer}, {"paths", {h.tmp.path().string()}}}, tarnwick_text::kDropIndividualFiles, ""},
      {base::Json{{"peer", peer}}, tarnwick_text::kDroppedFilesNotOpened, ""},
      {base::Json("text"), tarnwick_text::kDroppedFilesNotOpened, tarnwick_text::kOpenFromComputerList},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QCoro::waitFor(tarnwickOpenFileDrop(h.api, h.openings, c.argument)), (base::Json{{"message", std::string(c.drop)}}))
        << c.argument.dump();
    if (!c.transfer.empty()) {
      EXPECT_EQ(QCoro::waitFor(tarnwickOpenFileTransfer(h.api, h.openings, c.argument)),
                (base::Json{{"message", std::string(c.transfer)}}))
          << c.argument.dump();
    }
  }
  // Still the two sessions opened above, so no refusal came after a session had already been
  // started.
  EXPECT_EQ(h.opened.size(), 2u);
  // The drop that succeeded at the start is now refused, which shows that closing the api is the
  // only cause.
  h.api->close();
  EXPECT_EQ(QCoro::waitFor(tarnwickOpenFileDrop(h.api, h.openings, drop)), (base::Json{{"message", std::string(tarnwick_text::kSignInAgainToTransfer)}}));
  EXPECT_EQ(QCoro::waitFor(tarnwickOpenFileTransfer(h.api, h.openings, drop)),
            (base::Json{{"message", std::string(tarnwick_text::kSignInAgainToTransfer)}}));
}

TEST(FileDropTest, TheDropTargetTakesOneDropAtATimeAndShowsTheReply) {
  testing::ConsoleFixture f;
  f.window.instance->shell()->setNavigatorRoot(f.window.host.rootWidget());
  std::vector<base::Json> sent;
  std::optional<Completer<base::Json>> pending;
  // Stands in for the main window and holds its reply until the test completes pending, which
  // keeps the target in its opening state long enough to examine. It captures sent and pending by
  // reference, so both are declared before it and outlive it.
  TarnwickMainWindowCall call = [&](std::string method, base::Json argument) -> QCoro::Task<std::optional<base::Json>> {
    EXPECT_EQ(method, "tarnwick-drop-files");
    sent.push_back(argument);
    // A fresh completer for each call, since one that has already delivered its reply cannot serve
    // another. It must exist before its future is taken.
    pending.emplace();
    Future<base::Json> reply = pending->future();
    co_await reply;
    co_return reply.value();
  };
  auto* body = new QWidget;
  TarnwickFileDropTarget target(*f.window.instance->shell(), "412000100/r@127.0.0.1:21216", body, call, f.window.host.rootWidget());
  target.resize(600, 400);
  // In Qt, isVisible() is true only when the ancestors are shown too, so the root is shown along
  // with the target.
  f.window.host.rootWidget()->show();
  target.show();
  // Files dragged over it: the layer shows its download icon above the text.
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile("/tmp/a.txt")});
  QDragEnterEvent enter(QPoint(300, 200), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&target, &enter);
  QApplication::processEvents();
  auto* icon = target.findChild<QLabel*>("icon-download");
  ASSERT_TRUE(icon);
  EXPECT_TRUE(icon->isVisible());
  // A visible label can still be blank, so the drawn picture is checked separately.
  EXPECT_TRUE(testing::showsPicture(icon));
  QDragLeaveEvent leave;
  QApplication::sendEvent(&target, &leave);
  target.dropPaths({"/tmp/a.txt"});
  EXPECT_TRUE(target.opening());
  // The second drop is discarded, not queued: one call was made, and it carries only the first
  // path.
  target.dropPaths({"/tmp/b.txt"});  // ignored while the first opens
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (base::Json{{"peer", "412000100/r@127.0.0.1:21216"}, {"paths", {"/tmp/a.txt"}}}));
  // Completing the reply resumes the waiting coroutine within this call, so opening() is already
  // false on the next line without running the event loop.
  pending->complete(base::Json{{"opened", true}});
  EXPECT_FALSE(target.opening());

  // Success needs no notice. A message from the main window is passed on word for word, a
  // malformed reply such as "opened": "yes" gets a general text, and no reply at all asks the user
  // to sign in.
  EXPECT_EQ(tarnwickFileTransferNotice(base::Json{{"opened", true}}), std::nullopt);
  EXPECT_EQ(tarnwickFileTransferNotice(base::Json{{"message", "Access to this computer is no longer available."}}),
            "Access to this computer is no longer available.");
  EXPECT_EQ(tarnwickFileTransferNotice(base::Json{{"opened", "yes"}}), "Could not open File Transfer. Try again.");
  EXPECT_EQ(tarnwickFileTransferNotice(std::nullopt), "Could not open File Transfer. Sign in to Viewer and try again.");
}

}  // namespace
}  // namespace tarnwick::app
