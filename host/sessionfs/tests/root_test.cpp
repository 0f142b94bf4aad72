/*
 * Runs Root, RootFS and the free path functions against a temporary host directory that stands for
 * Windows drives, so the Windows path rules are exercised on a POSIX machine. RootTest lays out a
 * D:\Set tree with a plain directory, a cloud directory, a mount point, a symlink and one file;
 * its tests open that tree and pass names that must resolve or be refused. Many refusals are
 * checked by failure kind, so that a missing file cannot pass for a rejected name. RootChangeTest
 * starts without the tree and covers calls that alter files.
 */
#include "host/sessionfs/root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host/sessionfs/path_ops.h"
#include "host/sessionfs/tests/system_root_fixture.h"

namespace tarnwick::sessionfs {
namespace {


class RootTest : public testing::SystemRootTest {
 protected:
  void SetUp() override {
    // Must come first: it creates the temporary directory in root_ from which host() builds the
    // paths used below.
    SystemRootTest::SetUp();
    dir("D:\\Set\\real\\inner");
    dir("D:\\Set\\cloud");
    reparse("D:\\Set\\cloud", platform::fs::kTagCloud);
    dir("D:\\Set\\mount");
    reparse("D:\\Set\\mount", platform::fs::kTagMountPoint);
    std::filesystem::create_directory_symlink(host("D:\\Set\\real"), host("D:\\Set\\link"));
    file("D:\\Set\\RegData.ini", "[Reference]\n");
  }
  Root open() {
    auto r = OpenRoot("D:\\Set");
    EXPECT_TRUE(r.has_value());
    return std::move(*r);
  }
};

TEST_F(RootTest, ChildRootsOnlyThroughRealOrCloudDirectories) {
  Root root = open();
  // Several of these exist, such as link\inner, which reaches a real directory through the
  // symlink, so Invalid has to come from checking the name and the kinds of its steps. real\..\..
  // goes to depth 1, then 0, then -1 and so ends above the root.
  for (const char* bad : {"link", "link\\inner", "mount", "..", "real\\..\\..", "C:\\Windows", "\\real", "NUL"}) {
    SCOPED_TRACE(bad);
    auto child = root.OpenRoot(bad);
    ASSERT_FALSE(child.has_value());
    EXPECT_TRUE(child.error().hasKind(FailureKind::Invalid));
  }
  // REAL differs from the name on disk in case alone, so the lookup must ignore case even where
  // the host file system does not.
  for (const char* good : {".", "real", "real\\inner", "cloud", "REAL"}) {
    SCOPED_TRACE(good);
    auto child = root.OpenRoot(good);
    ASSERT_TRUE(child.has_value()) << child.error().message();
  }
  auto inner = root.OpenRoot("real\\inner");
  auto again = root.Lstat("real\\inner");
  auto dot = inner->Lstat(".");
  EXPECT_TRUE(root.SameFile(*again, *dot));
}

TEST_F(RootTest, NamesCannotLeaveTheRoot) {
  file("D:\\outside.txt", "x");
  Root root = open();
  EXPECT_FALSE(root.Open("..\\outside.txt").has_value());
  EXPECT_FALSE(root.Open("link\\..\\..\\outside.txt").has_value());
  EXPECT_FALSE(root.Lstat("D:\\outside.txt").has_value());
  auto linkInfo = root.Lstat("link");
  ASSERT_TRUE(linkInfo.has_value());
  EXPECT_TRUE(linkInfo->isLink());
  EXPECT_FALSE(root.Open("link\\inner").has_value());
}

TEST_F(RootTest, DiscoveryRootRefusesLinksAndMountPoints) {
  EXPECT_TRUE(OpenDiscoveryRoot("D:\\Set\\real").has_value());
  EXPECT_TRUE(OpenDiscoveryRoot("D:\\Set\\cloud").has_value());
  for (const char* bad : {"D:\\Set\\link", "D:\\Set\\mount", "D:\\Set\\RegData.ini"}) {
    SCOPED_TRACE(bad);
    auto r = OpenDiscoveryRoot(bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().hasKind(FailureKind::Invalid));
  }
}

TEST_F(RootTest, MarkerReadsUpToTheLimitExactly) {
  file("D:\\Set\\m.txt", std::string(100, 'a'));
  Root root = open();
  // The limit is inclusive: 100 bytes fit a limit of 100, while 99 gives a failure and not the
  // first 99 bytes.
  auto whole = root.ReadDiscoveryMarker("m.txt", 100);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->size(), 100u);
  auto over = root.ReadDiscoveryMarker("m.txt", 99);
  ASSERT_FALSE(over.has_value());
  EXPECT_TRUE(over.error().hasKind(FailureKind::Invalid));
  auto missing = root.ReadDiscoveryMarker("none.txt", 10);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().hasKind(FailureKind::NotFound));
  auto caseless = root.ReadDiscoveryMarker("regdata.INI", 100);
  ASSERT_TRUE(caseless.has_value());
  EXPECT_EQ(*caseless, "[Reference]\n");
}

TEST_F(RootTest, LocalMetadataArgumentsAreCheckedBeforeOpening) {
  Root root = open();
  bool called = false;
  MetadataRead read = [&](MetadataReader&, std::int64_t) -> Status {
    called = true;
    return {};
  };
  struct Case {
    const char* path;
    std::int64_t limit;
  };
  // Metadata is addressed by one plain name directly in the root, so separators, "." and ':' are
  // refused, and the limit must lie from 1 to kLocalMetadataLimit.
  for (const Case& c : {Case{".", 10}, Case{"real\\x", 10}, Case{"a/b", 10}, Case{"a:b", 10}, Case{"RegData.ini", 0},
                        Case{"RegData.ini", kLocalMetadataLimit + 1}}) {
    SCOPED_TRACE(c.path);
    auto st = root.ReadLocalMetadata(c.path, c.limit, read);
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().hasKind(FailureKind::Invalid));
  }
  // Has to precede the accepted read at the end, which passes the same callback and would set the
  // flag.
  EXPECT_FALSE(called);
  EXPECT_FALSE(root.ReadLocalMetadata("RegData.ini", 10, nullptr).has_value());
  EXPECT_TRUE(root.ReadLocalMetadata("RegData.ini", kLocalMetadataLimit, read).has_value());
}

TEST_F(RootTest, PlaceholdersOnlineOnlyAreNotReadAndHydratedOnesAre) {
  file("D:\\Set\\online.bin", "cloud data");
  reparse("D:\\Set\\online.bin", platform::fs::kTagCloud);
  // This attribute is what stops the read; the hydrated file below also has a cloud tag but no
  // such attribute, and its data is returned.
  attributes("D:\\Set\\online.bin", platform::fs::kAttrRecallOnDataAccess);
  file("D:\\Set\\hydrated.bin", "local data");
  reparse("D:\\Set\\hydrated.bin", platform::fs::kTagCloud | 0x1000);
  Root root = open();
  bool called = false;
  auto st = root.ReadLocalMetadata("online.bin", 100, [&](MetadataReader&, std::int64_t) -> Status {
    called = true;
    return {};
  });
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().is(ErrDiscoveryCloudData()));
  EXPECT_FALSE(called);
  auto data = root.ReadDiscoveryMarker("hydrated.bin", 100);
  ASSERT_TRUE(data.has_value()) << data.error().message();
  EXPECT_EQ(*data, "local data");
}

TEST_F(RootTest, FileChangedDuringTheReadIsInvalid) {
  const auto h = file("D:\\Set\\meta.bin", "0123456789");
  Root root = open();
  auto st = root.ReadLocalMetadata("meta.bin", 100, [&](MetadataReader& r, std::int64_t size) -> Status {
    char buf[10];
    auto got = r.ReadAt(std::span<char>(buf, static_cast<std::size_t>(size)), 0);
    if (got.failure) return platform::fs::fail(*got.failure);
    // The temporary stream closes at the end of the statement, so the file has 14 bytes before the
    // callback returns success. The failure therefore comes from a comparison made after the
    // callback.
    std::ofstream(h, std::ios::app) << "more";
    return {};
  });
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().hasKind(FailureKind::Invalid));

  // A replaced file is another file, even with the same size and content.
  const auto h2 = file("D:\\Set\\meta2.bin", "abc");
  st = root.ReadLocalMetadata("meta2.bin", 100, [&](MetadataReader&, std::int64_t) -> Status {
    // Removing the file first makes the next line create a new one; opening the old name for
    // output would only truncate the same file.
    std::filesystem::remove(h2);
    std::ofstream(h2) << "abc";
    return {};
  });
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().hasKind(FailureKind::Invalid));
}

TEST_F(RootTest, RefusedReadAtFailsTheWholeReadEvenWhenIgnored) {
  file("D:\\Set\\meta.bin", "0123456789");
  Root root = open();
  // Against 10 bytes: a negative offset, 5 + 6 = 11 past the end, an offset past the end even for
  // no bytes, and a length above the file's. The limit of 70000 exceeds each length, so the budget
  // is not what refuses them.
  for (auto [offset, len] : {std::pair<std::int64_t, std::size_t>{-1, 1}, {5, 6}, {11, 0}, {0, 65537}}) {
    SCOPED_TRACE(offset);
    auto st = root.ReadLocalMetadata("meta.bin", 70000, [&, offset = offset, len = len](MetadataReader& r, std::int64_t) -> Status {
      std::string buf(len, '\0');
      auto got = r.ReadAt(std::span<char>(buf.data(), buf.size()), offset);
      EXPECT_TRUE(got.failure.has_value());
      // Success is returned on purpose: the reader remembers the refusal and ReadLocalMetadata
      // reports it, so a callback cannot hide it.
      return {};
    });
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().hasKind(FailureKind::Invalid));
  }
  // The budget counts across reads.
  auto st = root.ReadLocalMetadata("meta.bin", 8, [&](MetadataReader& r, std::int64_t) -> Status {
    char buf[5];
    EXPECT_FALSE(r.ReadAt(std::span<char>(buf, 5), 0).failure.has_value());
    // The first read used 5 of the 8 bytes, leaving 3, so this one is refused although bytes 5 to
    // 9 lie within the file.
    EXPECT_TRUE(r.ReadAt(std::span<char>(buf, 5), 5).failure.has_value());
    return {};
  });
  EXPECT_FALSE(st.has_value());
}

TEST_F(RootTest, RegularFileCountsCloudFilesOnly) {
  file("D:\\Set\\real\\placeholder.bin", "x");
  reparse("D:\\Set\\real\\placeholder.bin", platform::fs::kTagCloud);
  attributes("D:\\Set\\real\\placeholder.bin", platform::fs::kAttrOffline);
  file("D:\\Set\\vendor.bin", "x");
  reparse("D:\\Set\\vendor.bin", 0x8000001B);
  ASSERT_EQ(mkfifo(host("D:\\Set\\pipe").c_str(), 0644), 0);
  Root root = open();
  struct Case {
    const char* path;
    bool want;
  };
  for (const Case& c : {Case{"RegData.ini", true}, Case{"real\\placeholder.bin", true}, Case{"cloud", false},
                        Case{"link", false}, Case{"mount", false}, Case{"pipe", false}, Case{"vendor.bin", false}}) {
    SCOPED_TRACE(c.path);
    auto info = root.Lstat(c.path);
    ASSERT_TRUE(info.has_value()) << info.error().message();
    EXPECT_EQ(root.RegularFile(c.path, *info), c.want);
  }
}

TEST_F(RootTest, DirectoryBatchesAndClose) {
  for (int i = 0; i < 5; ++i) file("D:\\Set\\real\\f" + std::to_string(i), "x");
  Root root = open();
  auto child = root.OpenRoot("real");
  ASSERT_TRUE(child.has_value());
  auto dir = child->OpenDirectory();
  ASSERT_TRUE(dir.has_value());
  // A batch may hold 1 to 256 entries. A refused size uses up nothing, as the count of 6 below
  // shows.
  for (int bad : {0, 257}) EXPECT_TRUE(dir->Read(bad).failure->hasKind(FailureKind::Invalid));
  std::size_t seen = 0;
  for (;;) {
    auto batch = dir->Read(2);
    if (batch.entries.empty()) {
      ASSERT_TRUE(batch.failure.has_value());
      EXPECT_TRUE(batch.failure->hasKind(FailureKind::EndOfData));
      break;
    }
    seen += batch.entries.size();
  }
  // Five files made above plus the inner directory from SetUp.
  EXPECT_EQ(seen, 6u);
  EXPECT_TRUE(dir->Close().has_value());
  // Closing again is allowed, and a later Read reports Closed in place of EndOfData.
  EXPECT_TRUE(dir->Close().has_value());
  EXPECT_TRUE(dir->Read(1).failure->hasKind(FailureKind::Closed));
}

TEST_F(RootTest, RootFSViewPathsAndSortedListings) {
  file("D:\\Set\\real\\b", "x");
  file("D:\\Set\\real\\B", "x");
  file("D:\\Set\\real\\a", "x");
  Root root = open();
  RootFS view(root);
  // View paths use '/' and must already be in their shortest form: they are refused, not tidied
  // up. "." is accepted only when it is the whole path, as the last check shows.
  for (const char* bad : {"/real", "real/", "real//b", "./real", "real/.", "..", "real/../x", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(view.ReadDir(bad).failure->hasKind(FailureKind::Invalid));
    EXPECT_FALSE(view.Open(bad).has_value());
  }
  auto listing = view.ReadDir("real");
  ASSERT_FALSE(listing.failure.has_value());
  std::vector<std::string> names;
  for (auto& e : listing.entries) names.push_back(e.name);
  // Order is by byte value, so capitals come before small letters: B is 0x42, a is 0x61. Having
  // both b and B needs a case-sensitive host file system.
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b", "inner"}));
  EXPECT_TRUE(view.Open("real/a").has_value());
  EXPECT_FALSE(view.ReadDir(".").failure.has_value());
}

}  // namespace
}  // namespace tarnwick::sessionfs

namespace tarnwick::sessionfs {
namespace {

class RootChangeTest : public testing::SystemRootTest {};

TEST_F(RootChangeTest, RenameChmodRemoveStayInside) {
  dir("D:\\Jobs");
  file("D:\\Jobs\\a.txt", "a");
  file("D:\\outside.txt", "o");
  auto root = OpenRoot("D:\\Jobs");
  ASSERT_TRUE(root.has_value());
  EXPECT_TRUE(root->Rename("a.txt", "b.txt").has_value());
  EXPECT_FALSE(root->Rename("b.txt", "..\\b.txt").has_value());
  EXPECT_TRUE(root->Chmod("b.txt", 0400).has_value());
  // Mode 0400 lacks the owner's write bit, which shows up as the read-only attribute; 0600
  // restores it and clears the attribute.
  EXPECT_TRUE(root->Lstat("b.txt")->attributes & platform::fs::kAttrReadOnly);
  EXPECT_TRUE(root->Chmod("b.txt", 0600).has_value());
  EXPECT_FALSE(root->Lstat("b.txt")->attributes & platform::fs::kAttrReadOnly);
  EXPECT_FALSE(root->Remove("..\\outside.txt").has_value());
  EXPECT_TRUE(root->Remove("b.txt").has_value());
  EXPECT_TRUE(root->Lstat("b.txt").error().hasKind(FailureKind::NotFound));
  EXPECT_TRUE(std::filesystem::exists(host("D:\\outside.txt")));
  EXPECT_TRUE(root->Close().has_value());
}

TEST_F(RootChangeTest, PathOperations) {
  dir("D:\\Jobs");
  auto made = MkdirTemp("D:\\Jobs", "job-*.tmp");
  ASSERT_TRUE(made.has_value()) << made.error().message();
  EXPECT_TRUE(made->starts_with("D:\\Jobs\\job-"));
  EXPECT_TRUE(made->ends_with(".tmp"));
  file("D:\\Jobs\\B", "x");
  file("D:\\Jobs\\a", "x");
  auto listing = ReadDir("D:\\Jobs");
  ASSERT_FALSE(listing.failure.has_value());
  // The temporary directory is the third entry; its name begins with j and so sorts after B and a.
  ASSERT_EQ(listing.entries.size(), 3u);
  EXPECT_EQ(listing.entries[0].name, "B");
  EXPECT_EQ(listing.entries[1].name, "a");
  EXPECT_TRUE(Open("D:\\Jobs\\a").has_value());
  EXPECT_TRUE(Remove(*made).has_value());
  auto gone = Lstat(*made);
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(gone.error().hasKind(FailureKind::NotFound));
}

}  // namespace
}  // namespace tarnwick::sessionfs
