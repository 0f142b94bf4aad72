// The panes of a file-transfer session against the stand-in core: first folders, opening,
// history, copies with their empty folders, renames, the overwrite questions and the delete
// flow, with real files in temporary folders on both sides.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/models/tarnwick_file_folders.h"
#include "app/models/ffi.h"
#include "app/models/file_log_records.h"
#include "app/models/file_model.h"
#include "app/models/tests/session_fixture.h"
#include "platform/fs/known_folders.h"

namespace tarnwick::app::models::file_panes_test {
namespace {

using testing::readTextFile;
using testing::SessionWindow;
using testing::writeTextFile;

// Runs file-transfer sessions end to end. The Session fixture gives both panes real temporary
// folders; tests act through the local and remote controllers and read the outcome from the panes,
// the job table, the recorded core calls and the disk. Tasks are started first and then awaited by
// pumping the window, because the answers, dialogs and job steps they wait on arrive through that
// same loop. The first two tests need no session and check the folder rules and the log record
// parser on plain values.
template <class T>
QCoro::Task<void> keep(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> out) {
  // The result is filled only after the task has ended, so has_value() doubles as the sign of
  // completion. The coroutine shares ownership of it, so a task that ends late still has somewhere
  // to write.
  out->emplace(co_await std::move(task));
}
// Drops the result, which lets Running hold tasks of any result type behind one Task<void>.
template <class T>
QCoro::Task<void> runToEnd(QCoro::Task<T> task) {
  co_await std::move(task);
}
// Starts a task and notes when it has ended.
struct Running {
  // QCoro tasks run at once up to their first wait, so when the constructor returns the wrapped
  // action is already under way and may have made its first core calls.
  QCoro::Task<void> runner;
  template <class T>
  explicit Running(QCoro::Task<T> task) : runner(runToEnd(std::move(task))) {}
  bool done() const { return runner.isReady(); }
};


TEST(FileSettingsTest, InitialFoldersFollowTheSidesRules) {
  // base is the home folder, want the full result. A relative folder is joined to the home, an
  // absolute one replaces it, and blanks mean Downloads. Parts are then normalised: "..\Public"
  // under C:\Users\tech steps up once to C:\Users\Public, and "a/./b//c\" loses its dot, doubled
  // slash and trailing separator. On Windows slashes turn into backslashes.
  struct Case {
    const char* base;
    const char* folder;
    bool windows;
    const char* want;
  } cases[] = {
      {"C:\\Users\\tech", "Documents", true, "C:\\Users\\tech\\Documents"},
      {"C:\\Users\\tech", "D:\\Work", true, "D:\\Work"},
      {"C:\\Users\\tech", "  ", true, "C:\\Users\\tech\\Downloads"},
      {"C:\\Users\\tech", "..\\Public", true, "C:\\Users\\Public"},
      {"C:\\Users\\tech\\", "a/./b//c\\", true, "C:\\Users\\tech\\a\\b\\c"},
      {"/home/tech", "Desktop", false, "/home/tech/Desktop"},
      {"/home/tech", "/srv/files", false, "/srv/files"},
      {"", "", true, "Downloads"},
  };
  for (const auto& c : cases) EXPECT_EQ(tarnwickInitialFolder(c.base, c.folder, c.windows), c.want) << c.folder;
  // The peer's folder is a fixed choice, not a free path: blanks around a known name are trimmed,
  // and what is not known, including "downloads" in lower case, becomes Downloads.
  EXPECT_EQ(tarnwickRemoteFolder(" Documents "), "Documents");
  for (const char* other : {"downloads", "Music", ""}) EXPECT_EQ(tarnwickRemoteFolder(other), "Downloads");
  EXPECT_EQ(tarnwickLocalDownloads(), platform::fs::userProfileFolder() + "\\Downloads");
}

TEST(FileLogRecordsTest, RecordsTakeDefaultsAndRefuseOtherTypes) {
  // The payload is JSON kept as text under a key that names its kind. A single object gives a list
  // of one transfer, and its id may be the text "17", read as the number 17.
  auto transfer = readFileLog(base::Json{{"transfer", R"({"connId":3,"id":"17","isRemote":true,"totalSize":10,"finishedSize":4,"transferred":4})"}});
  ASSERT_TRUE(transfer) << transfer.error().message;
  ASSERT_EQ(transfer->transfers.size(), 1u);
  const auto& t = transfer->transfers[0];
  EXPECT_EQ(t.connId, 3);
  EXPECT_EQ(t.id, 17);
  EXPECT_TRUE(t.isRemote);
  EXPECT_FALSE(t.done || t.cancel);
  EXPECT_TRUE(t.error.empty());
  // A null counts as a missing field and takes the default 0, whereas a value of the wrong type,
  // such as the fraction 1.5 for a size, refuses the whole record.
  EXPECT_EQ(TransferJobRecordData::fromJson(base::Json{{"id", nullptr}})->id, 0);
  EXPECT_FALSE(TransferJobRecordData::fromJson(base::Json{{"totalSize", 1.5}}));
  EXPECT_FALSE(FileActionLog::fromJson(base::Json{{"id", "7"}}));  // only a transfer's id may be text
  // The same key also takes an array, with one transfer for each element.
  auto list = readFileLog(base::Json{{"transfer", R"([{"id":1},{"id":2,"done":true}])"}});
  ASSERT_TRUE(list);
  EXPECT_EQ(list->transfers.size(), 2u);
  auto removed = readFileLog(base::Json{{"remove", R"({"id":4,"connId":1,"path":"C:/x","dir":true})"}});
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_EQ(removed->kind, FileLogPayload::Kind::remove);
  EXPECT_TRUE(removed->action.dir);
  // An empty object is a valid record made of defaults. Text that is not JSON, or a log without a
  // known key, is an error instead.
  auto renamed = readFileLog(base::Json{{"rename", "{}"}});
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->kind, FileLogPayload::Kind::rename);
  EXPECT_TRUE(renamed->rename.path.empty() && renamed->rename.newName.empty() && renamed->rename.connId == 0);
  EXPECT_FALSE(readFileLog(base::Json{{"create_dir", "not json"}}));
  EXPECT_FALSE(readFileLog(base::Json::object()));
}

// A file-transfer session with this computer's Windows tree and the peer's tree in temporary
// folders, the dialogs drawn on a page of their own.
struct Session {
  SessionWindow w;
  std::filesystem::path system;
  std::shared_ptr<FFI> ffi;
  QWidget page;
  std::string localHome = platform::fs::userProfileFolder();

  explicit Session(const char* peerVersion = "1.4.0", bool start = true) {
    // The local C: drive is the folder system/C. It is the only drive folder made here, which is
    // why the drive list in the navigation test has one entry.
    system = std::filesystem::path(w.env.folder().toStdString()) / "system";
    std::filesystem::create_directories(system / "C");
    // Has to be set before the session starts, since the peer's version and platform decide how
    // the panes treat its paths and its empty folders.
    const std::string description = std::string(R"({"version":")") + peerVersion + R"(","platform":"Windows"})";
    w.standin().setPeerDescription(description.c_str());
    page.resize(900, 600);
    // Qt reports a child of a hidden widget as not visible, and the helpers below look only at
    // visible buttons and labels, so the page has to be shown.
    page.show();
    // A test that passes false can store core options first and then call begin() itself.
    if (start) begin();
  }
  ~Session() {
    // Members go in reverse order, so page would be destroyed before ffi. Dropping ffi here ends
    // the session while the page its dialogs are drawn on still exists.
    ffi.reset();
  }
  void begin() {
    ffi = w.openSession("peer-1", SessionRole::fileTransfer, std::string(testing::kSessionId));
    // The dialogs need their page before start, as the session may raise one as soon as it runs.
    ffi->dialogManager().setOverlayState(&page);
    StartOptions options;
    options.isFileTransfer = true;
    ffi->connType = ConnType::fileTransfer;
    ffi->start("peer-1", options);
  }
  FileModel& model() { return ffi->fileModel(); }
  FileController& local() { return model().localController(); }
  FileController& remote() { return model().remoteController(); }
  // Host folders of this computer's and the peer's Windows paths.
  std::filesystem::path localHost(const std::string& rel) { return system / "C" / "Users" / loginName() / rel; }
  // Maps a path under the peer's home to the disk: "Downloads/a.txt" stands for
  // C:\Users\standin\Downloads\a.txt and lies under peer_files/C/Users/standin.
  std::filesystem::path peerHost(const std::string& rel) {
    return std::filesystem::path(w.env.folder().toStdString()) / "peer_files" / "C" / "Users" / "standin" / rel;
  }
  static std::string loginName() {
    const auto profile = platform::fs::userProfileFolder();
    // Takes what follows the last backslash, so C:\Users\tech gives tech.
    return profile.substr(profile.rfind('\\') + 1);
  }
  // Both panes show their first folders (Downloads on both sides unless a test set others).
  bool ready() {
    return w.pumpUntil([&] {
      return local().directory.path.ends_with("\\Downloads") && remote().directory.path.ends_with("\\Downloads");
    });
  }
  bool until(const std::function<bool()>& done) { return w.pumpUntil(done); }
  // Searches the listing the pane holds now, not the disk. Tests that write files after the pane
  // was read must open the folder again first, or they get null.
  EntryPtr entry(FileController& pane, const std::string& name) {
    for (const auto& e : pane.directory.entries)
      if (e->name == name) return e;
    return nullptr;
  }
  bool openAndWait(FileController& pane, const std::string& path) {
    auto opened = std::make_shared<std::optional<bool>>();
    auto t = keep(pane.openDirectory(path), opened);
    // True only if the open ended and reported success. When the wait gives up, the left operand
    // is false and the empty result is not dereferenced.
    return until([&] { return opened->has_value(); }) && **opened;
  }
  // The open question's widgets.
  QPushButton* button(const QString& text) {
    for (auto* b : page.findChildren<QPushButton*>())
      if (b->text() == text && b->isVisible()) return b;
    return nullptr;
  }
  QCheckBox* check() {
    auto boxes = page.findChildren<QCheckBox*>();
    return boxes.empty() ? nullptr : boxes.back();
  }
  QString questionText() {
    QStringList texts;
    for (auto* l : page.findChildren<QLabel*>())
      if (l->isVisible()) texts << l->text();
    return texts.join("|");
  }
  bool questionShown() {
    // An open tag alone is not enough: the dialog's widgets may not be drawn yet, so the wait also
    // covers a visible OK button.
    return until([&] { return !ffi->dialogManager().openTags().empty() && button("OK"); });
  }
  void answer(const QString& which, bool remember = false) {
    ASSERT_TRUE(questionShown());
    if (remember) {
      ASSERT_TRUE(check());
      check()->setChecked(true);
    }
    ASSERT_TRUE(button(which)) << which.toStdString();
    button(which)->click();
    QApplication::processEvents();
  }
  std::vector<nlohmann::json> calls(const char* name) { return w.callsOf(name); }
  void step(int n = 1) { w.standin().stepFileJobs(n); }
};

TEST(FilePanesTest, TheTechniciansFoldersOpenOnBothSides) {
  Session s(/*peerVersion=*/"1.4.0", /*start=*/false);
  // No local folder set: the user's Downloads; the peer: Downloads under its home.
  s.begin();
  ASSERT_TRUE(s.until([&] { return s.remote().directory.path == "C:\\Users\\standin\\Downloads"; }));
  ASSERT_TRUE(s.until([&] { return s.local().directory.path == s.localHome + "\\Downloads"; }));
  EXPECT_TRUE(s.local().options.isWindows);
  // The home stays the home itself even though the pane opened Downloads beneath it.
  EXPECT_EQ(s.remote().homePath(), "C:\\Users\\standin");
  EXPECT_EQ(s.remote().directory.path, "C:\\Users\\standin\\Downloads");
  EXPECT_TRUE(s.remote().options.isWindows);
}

TEST(FilePanesTest, SetFoldersOpenAndOneThatCannotFallsBackToDownloads) {
  Session s("1.4.0", false);
  auto* core = s.w.window->platformFFI().ffiBind();
  // Both options are stored before begin(), because the panes choose their first folders while the
  // session starts.
  QCoro::waitFor(core->mainSetLocalOption(kTarnwickFileRemoteFolder, "Documents"));
  QCoro::waitFor(core->mainSetLocalOption(kTarnwickFileLocalFolder, "D:\\Nowhere"));
  s.begin();
  // D:\Nowhere does not open: Downloads instead.
  EXPECT_TRUE(s.until([&] { return s.local().directory.path == s.localHome + "\\Downloads"; }));
  EXPECT_TRUE(s.until([&] { return s.remote().directory.path == "C:\\Users\\standin\\Documents"; }));
}

TEST(FilePanesTest, NavigationKeepsTheNewestOpenAndItsHistory) {
  Session s;
  ASSERT_TRUE(s.ready());
  writeTextFile(s.localHost("A/a.txt"), "a");
  writeTextFile(s.localHost("B/b.txt"), "b");
  auto& local = s.local();
  // Up from C:\ lists the drives; "/C:" opens C:\ again.
  ASSERT_TRUE(s.openAndWait(local, "C:\\"));
  // Above a drive's root lies the path "/", whose entries are drives instead of files.
  ASSERT_TRUE(s.openAndWait(local, ".."));
  EXPECT_EQ(local.directory.path, "/");
  ASSERT_EQ(local.directory.entries.size(), 1u);
  EXPECT_EQ(local.directory.entries[0]->name, "C:");
  EXPECT_TRUE(local.directory.entries[0]->isDrive());
  ASSERT_TRUE(s.openAndWait(local, "/C:"));
  EXPECT_EQ(local.directory.path, "C:\\");

  // A then B, both pending on the peer: B is shown even when A's answer comes last.
  writeTextFile(s.peerHost("A/x.txt"), "x");
  writeTextFile(s.peerHost("B/y.txt"), "y");
  // Covers the next two peer reads, so A and B both stay pending and the test decides in which
  // order their answers arrive.
  s.w.standin().answer("session_read_remote_dir", nlohmann::json{{"value", nullptr}}, 2);  // taken, not answered
  auto& remote = s.remote();
  auto a = std::make_shared<std::optional<bool>>(), b = std::make_shared<std::optional<bool>>();
  auto ta = keep(remote.openDirectory("C:\\Users\\standin\\A"), a);
  auto tb = keep(remote.openDirectory("C:\\Users\\standin\\B"), b);
  // Builds the core's folder event. The listing travels as JSON text inside the event's own JSON,
  // and is_local is the text "false", not a boolean.
  auto listing = [](const std::string& path, const std::string& name) {
    nlohmann::json list{{"id", 0},
                        {"path", path},
                        {"entries", nlohmann::json::array({{{"entry_type", 4}, {"modified_time", 1}, {"name", name}, {"size", 1}}})}};
    return nlohmann::json{{"name", "file_dir"}, {"value", list.dump()}, {"is_local", "false"}}.dump();
  };
  s.w.standin().sessionEvent(testing::kSessionId, listing("C:\\Users\\standin\\B", "y.txt").c_str());
  ASSERT_TRUE(s.until([&] { return b->has_value(); }));
  // A's late answer still completes A's task, so its caller is not left waiting, but the pane must
  // not go back from B to A.
  s.w.standin().sessionEvent(testing::kSessionId, listing("C:\\Users\\standin\\A", "x.txt").c_str());
  ASSERT_TRUE(s.until([&] { return a->has_value(); }));
  EXPECT_EQ(remote.directory.path, "C:\\Users\\standin\\B");
  // The listing carries bare names; the full path is made by joining the folder and the name.
  EXPECT_EQ(remote.directory.entries.at(0)->path, "C:\\Users\\standin\\B\\y.txt");

  // goBack skips entries equal to the shown folder and stops at an empty one.
  ASSERT_TRUE(s.openAndWait(local, s.localHome + "\\Downloads"));
  local.history = {"", "C:\\", local.directory.path, local.directory.path};
  local.goBack();
  ASSERT_TRUE(s.until([&] { return local.directory.path == "C:\\"; }));
  EXPECT_EQ(local.history, std::vector<std::string>{""});
  local.goBack();
  EXPECT_TRUE(local.history.empty());
  EXPECT_EQ(local.directory.path, "C:\\");
}

TEST(FilePanesTest, AnUploadOfThreeItemsIsOneBatchWithItsEmptyFolders) {
  Session s;
  ASSERT_TRUE(s.ready());
  writeTextFile(s.localHost("Downloads/one.txt"), "1");
  writeTextFile(s.localHost("Downloads/two/inner.txt"), "2");
  std::filesystem::create_directories(s.localHost("Downloads/two/empty/deeper"));
  std::filesystem::create_directories(s.localHost("Downloads/three/void"));
  // Reads the folder again so that the new files and folders appear as entries.
  ASSERT_TRUE(s.openAndWait(s.local(), s.local().directory.path));
  std::vector<EntryPtr> items{s.entry(s.local(), "one.txt"), s.entry(s.local(), "two"), s.entry(s.local(), "three")};
  ASSERT_TRUE(items[0] && items[1] && items[2]);
  // Rows are counted from here, so jobs already in the table do not disturb the indexes used
  // below.
  const auto rowsBefore = s.model().jobController().jobTable().size();
  QCoro::waitFor(s.local().sendFiles(true, items));
  const auto& rows = s.model().jobController().jobTable();
  // One row for each chosen item, not for each file: inner.txt belongs to the job of "two".
  ASSERT_EQ(rows.size(), rowsBefore + 3);
  auto& jobs = s.model().jobController();
  // The first and last rows share a batch id, which ties the three jobs together for questions
  // about existing files.
  EXPECT_EQ(jobs.transferConflictBatchId(rows[rowsBefore].id), jobs.transferConflictBatchId(rows[rowsBefore + 2].id));
  auto sent = s.calls("session_send_files");
  ASSERT_EQ(sent.size(), 3u);
  // The target is the other pane's shown folder plus the item's name, worked out by the viewer
  // before the core is called.
  EXPECT_EQ(sent[1]["to"], "C:\\Users\\standin\\Downloads\\two");
  EXPECT_EQ(sent[1]["isDir"], true);
  // Copying files alone would not create folders that hold none, so these are made by requests of
  // their own and have to be waited for.
  EXPECT_TRUE(s.until([&] { return std::filesystem::exists(s.peerHost("Downloads/two/empty/deeper")) && std::filesystem::exists(s.peerHost("Downloads/three/void")); }));
  EXPECT_EQ(readTextFile(s.peerHost("Downloads/two/inner.txt")), "2");
  EXPECT_TRUE(s.until([&] { return jobs.findJob(rows[rowsBefore].id)->state == JobState::done; }));

  // Items of the other pane are not sent.
  QCoro::waitFor(s.remote().sendFiles(true, items));
  // The entries come from the local pane, so the remote controller leaves them out and the count
  // stays at the earlier 3.
  EXPECT_TRUE(s.calls("session_send_files").size() == 3u);
}

TEST(FilePanesTest, DownloadsRefuseBadNamesAndSkipEmptyFoldersOfOldPeers) {
  for (const char* version : {"1.4.0", "1.3.2"}) {
    Session s(version);
    ASSERT_TRUE(s.ready());
    // Windows does not keep a dot at the end of a file name, so a file of this name could not be
    // written faithfully on the local side.
    writeTextFile(s.peerHost("Downloads/trailing."), "t");
    writeTextFile(s.peerHost("Downloads/good.txt"), "g");
    std::filesystem::create_directories(s.peerHost("Downloads/tree/hollow"));
    writeTextFile(s.peerHost("Downloads/tree/f.txt"), "f");
    ASSERT_TRUE(s.openAndWait(s.remote(), s.remote().directory.path));
    std::vector<EntryPtr> items{s.entry(s.remote(), "trailing."), s.entry(s.remote(), "good.txt"), s.entry(s.remote(), "tree")};
    ASSERT_TRUE(items[0] && items[1] && items[2]);
    Running send(s.remote().sendFiles(false, items));
    ASSERT_TRUE(s.until([&] { return send.done(); }));
    const auto& rows = s.model().jobController().jobTable();
    const auto bad = std::find_if(rows.begin(), rows.end(), [](const JobProgress& j) { return j.err.starts_with("Invalid"); });
    ASSERT_NE(bad, rows.end());
    EXPECT_EQ(bad->err, "Invalid file name: trailing.");
    EXPECT_EQ(bad->state, JobState::error);
    // The refused item gets an error row but never reaches the core; good.txt and tree are still
    // sent, so one bad name does not stop the rest of the selection.
    EXPECT_EQ(s.calls("session_send_files").size(), 2u);
    EXPECT_TRUE(s.until([&] { return std::filesystem::exists(s.localHost("Downloads/tree/f.txt")); }));
    EXPECT_EQ(readTextFile(s.localHost("Downloads/good.txt")), "g");
    // A 1.3.2 peer is not even asked for its empty folders, so hollow is missing while the files
    // of tree arrive as usual.
    if (std::string(version) == "1.3.2") {
      EXPECT_TRUE(s.calls("session_read_remote_empty_dirs_recursive_sync").empty());
      EXPECT_FALSE(std::filesystem::exists(s.localHost("Downloads/tree/hollow")));
    } else {
      EXPECT_TRUE(s.until([&] { return std::filesystem::exists(s.localHost("Downloads/tree/hollow")); }));
    }
  }
}

// Hostile answers of the peer: an empty folder outside the copied one, a ".." part, or a link
// on the way on this computer, stop the copy instead of making folders elsewhere.
TEST(FilePanesTest, EmptyFoldersOfADownloadStayInsideTheTarget) {
  Session s;
  ASSERT_TRUE(s.ready());
  std::filesystem::create_directories(s.peerHost("Downloads/tree/hollow"));
  writeTextFile(s.peerHost("Downloads/tree/f.txt"), "f");
  ASSERT_TRUE(s.openAndWait(s.remote(), s.remote().directory.path));
  auto tree = s.entry(s.remote(), "tree");
  ASSERT_TRUE(tree);
  // dir is the empty folder the peer claims to have; error is how the job's message must begin.
  // The link message goes on with a path, hence the comparison by prefix.
  struct Case {
    std::string dir;
    std::string error;
  } cases[] = {
      {"C:\\Users\\standin\\Other\\x", "Invalid download directory: C:\\Users\\standin\\Other\\x"},
      {"C:\\Users\\standin\\Downloads\\tree\\..\\..\\x", "Invalid download directory: C:\\Users\\standin\\Downloads\\tree\\..\\..\\x"},
      {"C:\\Users\\standin\\Downloads\\tree\\linked\\x", "Download directory contains a link: "},
  };
  std::filesystem::create_directories(s.localHost("Downloads/tree"));
  // Points out of the download folder to the system folder. A folder made through it as
  // tree\linked\x would land at system/x, the place checked at the end.
  std::filesystem::create_directory_symlink(s.system, s.localHost("Downloads/tree/linked"));
  for (const auto& c : cases) {
    const nlohmann::json answer{{"path", tree->path},
                                {"empty_dirs", nlohmann::json::array({{{"id", 0}, {"path", c.dir}, {"entries", nlohmann::json::array()}}})}};
    s.w.standin().answer("session_read_remote_empty_dirs_recursive_sync", nlohmann::json{{"value", nullptr}}, 1);
    const std::vector<EntryPtr> sendItems{tree};
    Running send(s.remote().sendFiles(false, sendItems));
    const std::string event = nlohmann::json{{"name", "empty_dirs"}, {"value", answer.dump()}, {"is_local", "false"}}.dump();
    // The event may only follow once the request is recorded; sent earlier, it would find no read
    // waiting for it.
    ASSERT_TRUE(s.until([&] { return !s.calls("session_read_remote_empty_dirs_recursive_sync").empty(); }));
    s.w.standin().sessionEvent(testing::kSessionId, event.c_str());
    ASSERT_TRUE(s.until([&] { return send.done(); }));
    const auto& row = s.model().jobController().jobTable().back();
    EXPECT_EQ(row.state, JobState::error) << c.dir;
    EXPECT_TRUE(row.err.starts_with(c.error)) << row.err;
    EXPECT_FALSE(s.calls("session_cancel_job").empty());
    // The path is checked before any folder is requested, so not even the harmless upper part of
    // it is created.
    EXPECT_TRUE(s.calls("session_create_dir").empty());
    // Clears the recorded calls. Otherwise the next round's wait for its request would be met at
    // once by this round's, and the cancel check would prove nothing.
    s.w.taken.clear();
  }
  EXPECT_FALSE(std::filesystem::exists(s.system / "x"));
}

// A downloaded folder whose files carry device names: the core that lists them before it
// writes has its job stopped by the viewer, and the stand-in's writer refuses them itself.
TEST(FilePanesTest, DeviceNamesInsideADownloadedFolderAreNeverWritten) {
  Session s;
  s.w.standin().setFilePace(0, 1 << 20);  // jobs move only when the test steps them
  ASSERT_TRUE(s.ready());
  for (const char* name : {"CON.txt", "aux", "COM2.log", "com\xc2\xb3", "good.txt"}) writeTextFile(s.peerHost(std::string("Downloads/dev/") + name), "x");
  writeTextFile(s.peerHost("Downloads/plain/a.txt"), "a");
  ASSERT_TRUE(s.openAndWait(s.remote(), s.remote().directory.path));
  auto& jobs = s.model().jobController();
  // Sends one item of the remote pane and returns the id of the newest row, which is the job just
  // added. The send task ends here, but the job itself stays where it is until stepped.
  auto sendOne = [&](const char* name) {
    const std::vector<EntryPtr> items{s.entry(s.remote(), name)};
    EXPECT_TRUE(items[0]) << name;
    Running send(s.remote().sendFiles(false, items));
    EXPECT_TRUE(s.until([&] { return send.done(); }));
    return jobs.jobTable().back().id;
  };
  // The stand-in core is given the folder and refuses it whole.
  const int64_t dev = sendOne("dev");
  ASSERT_TRUE(s.until([&] { return jobs.findJob(dev)->state == JobState::error; }));
  // One bad name refuses the whole folder, good.txt included, so nothing of dev may exist locally
  // at the end.
  EXPECT_EQ(jobs.findJob(dev)->err, "Invalid file name: COM2.log");
  // A core that lists a peer's hostile names for a job: the viewer cancels that job.
  const int64_t plain = sendOne("plain");
  ASSERT_TRUE(s.until([&] { return jobs.findJob(plain)->numEntries == 1; }));
  for (const char* name : {"sub/CON.txt", "AUX", "sub\\COM1", "ok/../../x", "/etc/x", "LPT\xc2\xb9.log"}) {
    // The first name uses the job already waiting. That job then ends in error, so each later name
    // needs a new one.
    const int64_t id = name == std::string("sub/CON.txt") ? plain : sendOne("plain");
    // The acceptable a.txt comes first, so a check that looked only at the first entry would let
    // the bad name through.
    const nlohmann::json entries = nlohmann::json::array(
        {{{"entry_type", 4}, {"modified_time", 0}, {"name", "a.txt"}, {"size", 1}}, {{"entry_type", 4}, {"modified_time", 0}, {"name", name}, {"size", 1}}});
    const nlohmann::json listing{{"id", id}, {"path", "C:\\Users\\standin\\Downloads\\plain"}, {"entries", entries}};
    const std::string event = nlohmann::json{{"name", "file_dir"}, {"value", listing.dump()}, {"is_local", "false"}}.dump();
    // Cancels add up over the loop, so each round compares with its own starting count and expects
    // exactly one more, for this job's id.
    const auto cancelsBefore = s.calls("session_cancel_job").size();
    s.w.standin().sessionEvent(testing::kSessionId, event.c_str());
    ASSERT_TRUE(s.until([&] { return jobs.findJob(id)->state == JobState::error; })) << name;
    EXPECT_EQ(jobs.findJob(id)->err, std::string("Invalid file name: ") + name);
    const auto cancels = s.calls("session_cancel_job");
    ASSERT_EQ(cancels.size(), cancelsBefore + 1) << name;
    EXPECT_EQ(cancels.back()["actId"], id);
  }
  // Lets any job that was not really stopped run on and write its files, which gives the two
  // checks on the disk their meaning.
  s.step(20);
  EXPECT_FALSE(std::filesystem::exists(s.localHost("Downloads/dev")));
  EXPECT_FALSE(std::filesystem::exists(s.localHost("Downloads/plain")));
}

TEST(FilePanesTest, RenameChecksTheNameBeforeAskingTheCore) {
  Session s;
  ASSERT_TRUE(s.ready());
  writeTextFile(s.localHost("Downloads/old.txt"), "o");
  writeTextFile(s.localHost("Downloads/taken.txt"), "t");
  ASSERT_TRUE(s.openAndWait(s.local(), s.local().directory.path));
  auto old = s.entry(s.local(), "old.txt");
  auto type = [&](const QString& text) {
    QLineEdit* field = nullptr;
    for (auto* f : s.page.findChildren<QLineEdit*>())
      if (f->isVisible()) field = f;
    ASSERT_TRUE(field);
    field->setText(text);
    // QLineEdit emits textEdited only for input by the user, not for setText, so the signal is
    // raised by hand for a dialog that listens to it.
    emit field->textEdited(text);
    auto* ok = s.button("OK");
    ASSERT_TRUE(ok);
    ok->click();
    QApplication::processEvents();
  };
  // An unchanged or empty name closes the dialog and ends the action without a rename request; the
  // empty call list further down covers these two rounds as well.
  for (const QString& same : {QString("old.txt"), QString("")}) {
    Running rename(s.local().renameAction(old, true));
    ASSERT_TRUE(s.questionShown());
    type(same);
    ASSERT_TRUE(s.until([&] { return rename.done(); }));
  }
  // One dialog serves all three names that follow. A refused name puts its message into the dialog
  // and leaves the task waiting, so the next name can be typed without starting again.
  Running rename(s.local().renameAction(old, true));
  ASSERT_TRUE(s.questionShown());
  type("taken.txt");
  EXPECT_TRUE(s.questionText().contains("Already exists"));
  type("bad:name");
  EXPECT_TRUE(s.questionText().contains("Invalid file name"));
  EXPECT_FALSE(rename.done());
  EXPECT_TRUE(s.calls("session_rename_file").empty());
  type("new.txt");
  ASSERT_TRUE(s.until([&] { return rename.done(); }));
  // Counted over the whole test: of the five names typed, only new.txt reached the core.
  EXPECT_EQ(s.calls("session_rename_file").size(), 1u);
  EXPECT_TRUE(s.until([&] { return std::filesystem::exists(s.localHost("Downloads/new.txt")); }));
}

}  // namespace
}  // namespace tarnwick::app::models::file_panes_test
