/*
 * Checks the first-in, first-out queue of search tasks in its spooled and in-memory forms, and the
 * JSON of the spooled records. The spooled queue takes owner.lock in the spool folder, reclaims
 * job folders left by a crashed queue, and writes records to numbered segment files in a job
 * folder of its own. Pop reads them back and deletes a segment once it is drained; Close removes
 * the job folder and frees the lock. The tests look both at what the methods return and at which
 * files stand on disk.
 */
#include "host/dunmere/discovery/spool_queue.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <fstream>
#include <limits>
#include <set>

#include "host/sessionfs/tests/system_root_fixture.h"

namespace tarnwick::dunmere {
namespace {

using platform::fs::FailureKind;

const std::string kSpool = "C:\\ProgramData\\Tarnwick\\discovery";

// Returns the raw 32-byte digest, not hex, because that is how a record stores it. It comes
// straight from OpenSSL, so the expected value does not depend on the queue's own code.
std::string sha256(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(out), len);
}

// Reads in binary so that record bytes come back unchanged. A file that cannot be opened gives an
// empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A task whose record JSON is exactly `jsonBytes` long.
discoveryTask sized(std::size_t jsonBytes) {
  // The frame around an empty path is 35 bytes, so 131072 asks for 131037 letters. An 'r' needs no
  // escape and adds exactly one byte. jsonBytes must not be below the frame's size, or the
  // unsigned subtraction wraps.
  const std::size_t overhead = encodeDiscoveryTask({0, "", 0}).size();
  return {0, std::string(jsonBytes - overhead, 'r'), 0};
}

// The members are public because the lambdas in the case tables reach them through a SpoolTest
// reference, which protected access would not allow from the derived test classes.
class SpoolTest : public sessionfs::testing::SystemRootTest {
 public:
  void SetUp() override {
    SystemRootTest::SetUp();
    spool_ = dir(kSpool, 0700);
  }
  // Gives null after a recorded failure, so callers assert the pointer before use. An open queue
  // holds the spool's lock, which means a test can have one at a time.
  std::unique_ptr<spoolDiscoveryQueue> make() {
    auto q = newSpoolDiscoveryQueue(kSpool);
    EXPECT_TRUE(q.has_value()) << (q ? "" : q.error().message());
    return q ? std::move(*q) : nullptr;
  }
  std::set<std::string> names(const std::filesystem::path& p) {
    std::set<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(p)) out.insert(e.path().filename().string());
    return out;
  }
  std::string jobHost(const spoolDiscoveryQueue& q) { return host(q.jobFolder()); }
  // A folder as a crashed queue leaves it, holding segments 0 and 1.
  std::string leftover(char digit) {
    const std::string job = kSpool + "\\discovery-job-" + std::string(32, digit);
    dir(job, 0700);
    file(job + "\\queue-00000000", "x", 0600);
    file(job + "\\queue-00000001", "y", 0600);
    return job;
  }
  // The spool folder's path on the host, for std::filesystem calls; kSpool is the same folder as
  // the queue itself is given it.
  std::string spool_;
};

TEST_F(SpoolTest, RecordsAreChecksummedJsonInPushOrder) {
  auto q = make();
  ASSERT_TRUE(q);
  ASSERT_TRUE(q->Push({0, ".", 0}).has_value());
  ASSERT_TRUE(q->Push({3, "Users\\tech \"x\"", 2}).has_value());
  EXPECT_EQ(q->Len(), 2);

  const std::string json = "{\"scope\":0,\"relative\":\".\",\"match\":0}";
  const std::string bytes = slurp(host(q->name(0)));
  // A record is a 4-byte little-endian length, the JSON and a 32-byte checksum, so 36 bytes
  // surround the text. This JSON is 36 bytes long as well, which puts its checksum at offset 40
  // and ends the record at 72.
  ASSERT_GE(bytes.size(), json.size() + 36);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), json.size());
  EXPECT_EQ(bytes.substr(1, 3), std::string(3, '\0'));
  EXPECT_EQ(bytes.substr(4, json.size()), json);
  EXPECT_EQ(bytes.substr(4 + json.size(), 32), sha256(json));

  auto a = q->Pop();
  auto b = q->Pop();
  auto c = q->Pop();
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->task, (discoveryTask{0, ".", 0}));
  EXPECT_EQ(b->task, (discoveryTask{3, "Users\\tech \"x\"", 2}));
  // Popping an empty queue succeeds with present false; an error is kept for records that cannot
  // be read.
  EXPECT_FALSE(c->present);
  EXPECT_EQ(q->pending(), 0);
  EXPECT_TRUE(q->Close().has_value());
  EXPECT_EQ(names(spool_), std::set<std::string>{"owner.lock"});
}

// The limit applies to the JSON alone: 131072 bytes pass although the stored record is 36 bytes
// longer. The refused push leaves Len as it was.
TEST_F(SpoolTest, RecordLimitIsExactlyOneHundredTwentyEightKiB) {
  auto q = make();
  ASSERT_TRUE(q);
  EXPECT_TRUE(q->Push(sized(131072)).has_value());
  auto over = q->Push(sized(131073));
  ASSERT_FALSE(over.has_value());
  EXPECT_TRUE(over.error().is(errDiscoveryResource()));
  EXPECT_EQ(over.error().message(), "discovery resource limit");
  EXPECT_EQ(q->Len(), 1);
}

// Each Pop drains the segment and deletes its file, and the next Push opens the next number
// instead of using the old one again. At most one file exists at a time here.
TEST_F(SpoolTest, AlternatingPushAndPopUsesANewSegmentEachTime) {
  auto q = make();
  ASSERT_TRUE(q);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(q->Push({0, "a" + std::to_string(i), 1}).has_value());
    EXPECT_EQ(names(jobHost(*q)), std::set<std::string>{"queue-0000000" + std::to_string(i)});
    auto p = q->Pop();
    ASSERT_TRUE(p && p->present);
    EXPECT_TRUE(names(jobHost(*q)).empty());
  }
}

TEST_F(SpoolTest, SegmentRotatesOnceItHoldsOneMebibyte) {
  auto q = make();
  ASSERT_TRUE(q);
  // Seven records of 131,072 bytes and one of 131,071: the segment holds 1,048,575.
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(q->Push(sized(131072 - 36)).has_value());
  ASSERT_TRUE(q->Push(sized(131071 - 36)).has_value());
  // The seven records make 917504 bytes and the eighth brings the segment to 1048575, one below 1
  // MiB. Rotation looks at what the segment already holds, so this record still goes in and
  // carries it over the limit.
  ASSERT_TRUE(q->Push({0, "still-segment-0", 0}).has_value());
  EXPECT_EQ(names(jobHost(*q)), std::set<std::string>{"queue-00000000"});
  ASSERT_TRUE(q->Push({0, "segment-1", 0}).has_value());
  EXPECT_EQ(names(jobHost(*q)), (std::set<std::string>{"queue-00000000", "queue-00000001"}));
  // Nine records went into segment 0: the seven, the one a byte shorter, and the small one that
  // crossed the limit.
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(q->Pop().has_value());
  // The first segment is retired as soon as its last record is out.
  EXPECT_EQ(names(jobHost(*q)), std::set<std::string>{"queue-00000001"});
  auto last = q->Pop();
  ASSERT_TRUE(last && last->present);
  EXPECT_EQ(last->task.Relative, "segment-1");
}

// Damages the first of two records and expects Pop to refuse it. A wrong length, checksum or text
// is Invalid, while a file that ends too soon is UnexpectedEnd.
TEST_F(SpoolTest, DamagedRecordsFailPop) {
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    FailureKind kind;
  };
  // The length above the limit is the bytes 01 00 02 00, little-endian for 131073, one more than
  // allowed. The altered JSON byte at index 6 lies behind the 4-byte length and turns "scope" into
  // "Xcope".
  const Case cases[] = {
      {"length zero", [](std::string& b) { b.replace(0, 4, std::string(4, '\0')); }, FailureKind::Invalid},
      {"length above the limit", [](std::string& b) { b.replace(0, 4, std::string("\x01\x00\x02\x00", 4)); },
       FailureKind::Invalid},
      {"checksum", [](std::string& b) { b[b.size() - 1] ^= 1; }, FailureKind::Invalid},
      {"json altered", [](std::string& b) { b[6] = 'X'; }, FailureKind::Invalid},
      {"truncated", [](std::string& b) { b.resize(b.size() - 5); }, FailureKind::UnexpectedEnd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto q = make();
    ASSERT_TRUE(q);
    ASSERT_TRUE(q->Push({0, "Backups", 1}).has_value());
    ASSERT_TRUE(q->Push({0, "Other  ", 1}).has_value());
    const std::string seg = host(q->name(0));
    std::string bytes = slurp(seg);
    const std::string rest = bytes.substr(bytes.size() / 2);
    // Both paths have seven characters, so the two records are equally long and half the file is
    // exactly one record.
    bytes.resize(bytes.size() / 2);  // the first record ("Backups" and "Other" have one length)
    c.damage(bytes);
    {
      // Rewrite in place: the same file, so only the content is wrong.
      std::fstream out(seg, std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
      // The second record is left out in the truncated case; otherwise its first five bytes would
      // fill the gap and the read would not run into the end of the file.
      out << bytes << (c.kind == FailureKind::UnexpectedEnd ? "" : rest);
    }
    auto p = q->Pop();
    ASSERT_FALSE(p.has_value());
    EXPECT_TRUE(p.error().hasKind(c.kind)) << p.error().message();
    // A failed Pop consumes nothing: both records still count.
    EXPECT_EQ(q->Len(), 2);
    EXPECT_TRUE(q->Close().has_value());
  }
}

TEST_F(SpoolTest, ReplacedSegmentFailsPop) {
  auto q = make();
  ASSERT_TRUE(q);
  ASSERT_TRUE(q->Push({0, "Backups", 1}).has_value());
  const std::string seg = host(q->name(0));
  const std::string bytes = slurp(seg);
  ASSERT_EQ(::unlink(seg.c_str()), 0);
  std::ofstream(seg, std::ios::binary) << bytes;  // same bytes, another file
  auto p = q->Pop();
  ASSERT_FALSE(p.has_value());
  // Length, JSON and checksum are all correct in the new file, so the refusal concerns the file
  // itself. The queue reads back the file it wrote and not whatever now has that name.
  EXPECT_TRUE(p.error().hasKind(FailureKind::Invalid));
}

TEST_F(SpoolTest, SecondLiveQueueIsRefusedAndLeavesTheFirstAlone) {
  auto first = make();
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->Push({0, ".", 0}).has_value());
  auto second = newSpoolDiscoveryQueue(kSpool);
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error().is(errDiscoveryResource()));
  // The refused queue must not take the live job folder for a leftover. The segment is still
  // there, and the Pop that follows can read it.
  EXPECT_EQ(names(jobHost(*first)), std::set<std::string>{"queue-00000000"});
  auto p = first->Pop();
  ASSERT_TRUE(p && p->present);
  ASSERT_TRUE(first->Close().has_value());
  // Once the first is closed the lock is free again.
  EXPECT_TRUE(make());
}

// Lower-case and upper-case digits are both accepted in a job folder's name. Afterwards the spool
// holds the lock and the new queue's own folder.
TEST_F(SpoolTest, LeftoversAreReclaimed) {
  leftover('a');
  leftover('B');
  auto q = make();
  ASSERT_TRUE(q);
  EXPECT_EQ(names(spool_), (std::set<std::string>{"owner.lock", std::filesystem::path(jobHost(*q)).filename().string()}));
}

// A name or file type outside the expected pattern stops the reclaim with Invalid. The short names
// miss the pattern by length: "abc" is not 32 digits, and queue-0000001 has seven digits where
// eight are needed.
TEST_F(SpoolTest, UnexpectedEntriesStopTheReclaimAndDeleteNothing) {
  struct Case {
    const char* what;
    std::function<void(SpoolTest&)> plant;
  };
  const Case cases[] = {
      {"stray file", [](SpoolTest& t) { t.file(kSpool + "\\notes.txt", "mine"); }},
      {"short job name", [](SpoolTest& t) { t.dir(kSpool + "\\discovery-job-abc"); }},
      {"short segment name",
       [](SpoolTest& t) { t.file(kSpool + "\\discovery-job-" + std::string(32, 'c') + "\\queue-0000001", "z"); }},
      {"link as job folder",
       [](SpoolTest& t) {
         t.dir("D:\\Elsewhere");
         t.file("D:\\Elsewhere\\queue-00000000", "keep");
         std::filesystem::create_directory_symlink(t.host("D:\\Elsewhere"),
                                        t.host(kSpool + "\\discovery-job-" + std::string(32, 'd')));
       }},
      {"link as segment",
       [](SpoolTest& t) {
         t.file("D:\\keep.txt", "keep");
         const std::string job = kSpool + "\\discovery-job-" + std::string(32, 'e');
         t.dir(job);
         std::filesystem::create_symlink(t.host("D:\\keep.txt"), t.host(job + "\\queue-00000000"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(spool_);
    dir(kSpool, 0700);
    const std::string job = leftover('f');
    c.plant(*this);
    const auto before = names(spool_);
    auto q = newSpoolDiscoveryQueue(kSpool);
    ASSERT_FALSE(q.has_value());
    EXPECT_TRUE(q.error().hasKind(FailureKind::Invalid)) << q.error().message();
    // Whether the valid leftover was already reclaimed depends on where it came in the listing, so
    // it is added back before comparing. The lock is dropped from both sides because the attempt
    // may have created it.
    auto after = names(spool_);
    after.erase("owner.lock");
    auto expected = before;
    expected.erase("owner.lock");
    // The leftover sorts anywhere in the listing; nothing beside it is touched, and the
    // reclaim never reaches through a link.
    after.insert(std::filesystem::path(host(job)).filename().string());
    EXPECT_EQ(after, expected);
    if (std::filesystem::exists(host("D:\\Elsewhere\\queue-00000000"))) {
      EXPECT_EQ(slurp(host("D:\\Elsewhere\\queue-00000000")), "keep");
    }
    if (std::filesystem::exists(host("D:\\keep.txt"))) {
      EXPECT_EQ(slurp(host("D:\\keep.txt")), "keep");
    }
  }
}

TEST_F(SpoolTest, TooManyEntriesIsAResourceLimit) {
  for (int i = 0; i < 257; ++i) {
    char hex[33];
    // Padded to the 32 digits a job folder's name needs, plus the terminator. The folders are thus
    // proper leftovers, and it is their number that gets refused.
    std::snprintf(hex, sizeof hex, "%032x", i);
    dir(kSpool + "\\discovery-job-" + hex);
  }
  auto q = newSpoolDiscoveryQueue(kSpool);  // the lock file makes 258
  ASSERT_FALSE(q.has_value());
  EXPECT_TRUE(q.error().is(errDiscoveryResource()));
  std::filesystem::remove_all(spool_);
  dir(kSpool, 0700);
  const std::string job = kSpool + "\\discovery-job-" + std::string(32, '7');
  for (int i = 0; i < 129; ++i) file(job + "\\queue-" + std::to_string(10000000 + i), "", 0600);
  // The same kind of refusal now comes from a single job folder with 129 segments. They are
  // counted before deletion begins, so all 129 are still there.
  q = newSpoolDiscoveryQueue(kSpool);
  ASSERT_FALSE(q.has_value());
  EXPECT_TRUE(q.error().is(errDiscoveryResource()));
  EXPECT_EQ(names(host(job)).size(), 129u);
}

// The spool folder and its lock must be a real folder and a plain file with a single name.
// Otherwise the answer is Invalid, unlike the resource refusal for a lock held by a live queue.
// The victim's text shows that nothing was written through the link.
TEST_F(SpoolTest, UnsafeSpoolFolderOrLockIsRefused) {
  struct Case {
    const char* what;
    std::function<void(SpoolTest&)> plant;
    std::string spool;
  };
  const Case cases[] = {
      {"spool folder is a link",
       [](SpoolTest& t) { std::filesystem::create_directory_symlink(t.spool_, t.host("C:\\ProgramData\\spool-link")); },
       "C:\\ProgramData\\spool-link"},
      {"spool folder is a mount point",
       [](SpoolTest& t) { t.reparse(kSpool, platform::fs::kTagMountPoint); }, kSpool},
      {"lock is a link",
       [](SpoolTest& t) {
         t.file("D:\\victim", "v");
         std::filesystem::create_symlink(t.host("D:\\victim"), t.spool_ + "/owner.lock");
       },
       kSpool},
      {"lock is a directory", [](SpoolTest& t) { t.dir(kSpool + "\\owner.lock"); }, kSpool},
      {"lock has a second link",
       [](SpoolTest& t) {
         t.file("D:\\victim", "v");
         std::filesystem::create_hard_link(t.host("D:\\victim"), t.spool_ + "/owner.lock");
       },
       kSpool},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case spoils the spool folder or its lock, so the fixture is torn down and built afresh.
    // The framework's own TearDown then pairs with the last SetUp made here.
    TearDown();
    SetUp();
    c.plant(*this);
    auto q = newSpoolDiscoveryQueue(c.spool);
    ASSERT_FALSE(q.has_value());
    EXPECT_TRUE(q.error().hasKind(FailureKind::Invalid)) << q.error().message();
    if (std::filesystem::exists(host("D:\\victim"))) {
      EXPECT_EQ(slurp(host("D:\\victim")), "v");
    }
  }
}

TEST(MemoryQueue, FifoAndByteBudget) {
  memoryDiscoveryQueue q;
  ASSERT_TRUE(q.Push({0, ".", 0}).has_value());
  ASSERT_TRUE(q.Push({1, "a\b", 2}).has_value());
  auto a = q.Pop();
  ASSERT_TRUE(a && a->present);
  EXPECT_EQ(a->task, (discoveryTask{0, ".", 0}));
  ASSERT_TRUE(q.Pop().has_value());
  EXPECT_FALSE(q.Pop()->present);
  // 512 tasks charged 131,072 bytes each reach 64 MiB exactly; one byte more is refused.
  const std::string big(131072 - 32, 'x');
  // Each task is charged 32 bytes on top of its path, so 131040 letters cost 131072. Times 512
  // that is 67108864. The earlier tasks have been popped and no longer count towards it.
  for (int i = 0; i < 512; ++i) ASSERT_TRUE(q.Push({0, big, 0}).has_value());
  EXPECT_EQ(q.charged(), discoveryQueueBytes);
  auto over = q.Push({0, "", 0});
  ASSERT_FALSE(over.has_value());
  EXPECT_TRUE(over.error().is(errDiscoveryResource()));
  // Popping one task gives back its 131072 bytes, so the push that was just refused now fits.
  ASSERT_TRUE(q.Pop().has_value());
  EXPECT_TRUE(q.Push({0, "", 0}).has_value());
}

// The decoder is strict about shape and lenient about layout. In the round-trip list the UTF-8
// literal is split before "es" because a hex escape takes every hex digit that follows, and 'e' is
// one.
TEST(DiscoveryTaskJson, DecodeRefusesOtherShapes) {
  // A record needs exactly the three members with their types. Numbers must be plain integers
  // without a leading zero, fraction or exponent. A raw tab, an unknown escape, an unclosed string
  // and text after the object are refused as well.
  for (const char* bad : {"", "[]", "{\"scope\":0,\"relative\":\".\"}",
                          "{\"scope\":0,\"relative\":\".\",\"match\":0,\"x\":1}",
                          "{\"scope\":\"0\",\"relative\":\".\",\"match\":0}",
                          "{\"scope\":0,\"relative\":1,\"match\":0}",
                          "{\"scope\":01,\"relative\":\".\",\"match\":0}",
                          "{\"scope\":0,\"relative\":\".\",\"match\":1.5}",
                          "{\"scope\":0,\"relative\":\".\",\"match\":1e2}",
                          "{\"scope\":0,\"relative\":\"a\tb\",\"match\":0}",
                          "{\"scope\":0,\"relative\":\"a\",\"match\":0}x",
                          "{\"scope\":0,\"relative\":\"a\\x\",\"match\":0}",
                          "{\"scope\":0,\"relative\":\"a\\",
                          "{\"scope\":0,\"relative\":\"a"})
    EXPECT_FALSE(decodeDiscoveryTask(bad).has_value()) << bad;
  // What the queue writes comes back as it went in, whatever its path holds.
  for (const discoveryTask& task : {discoveryTask{7, "a\\\"b", 3}, discoveryTask{0, ".", 0},
                                    discoveryTask{-2, "Donn\xC3\xA9" "es\\x", 1}, discoveryTask{9, "a\tb<&>", 0},
                                    discoveryTask{std::numeric_limits<std::int64_t>::max(), "f1\\f2", std::numeric_limits<std::int64_t>::min()}}) {
    // The tasks cover a negative scope, both ends of the 64-bit range, and paths whose quotes,
    // backslashes and tab need escaping.
    auto back = decodeDiscoveryTask(encodeDiscoveryTask(task));
    ASSERT_TRUE(back.has_value()) << encodeDiscoveryTask(task);
    EXPECT_EQ(*back, task);
  }
  // Another spacing or order of the same members is still the same task.
  auto spaced = decodeDiscoveryTask("{ \"match\": 2, \"relative\": \"x\\\\y\", \"scope\": 1 }");
  ASSERT_TRUE(spaced.has_value());
  EXPECT_EQ(*spaced, (discoveryTask{1, "x\\y", 2}));
  auto escaped = decodeDiscoveryTask("{\"scope\":0,\"relative\":\"\\u0041\\\\b\",\"match\":0}");
  ASSERT_TRUE(escaped.has_value());
  EXPECT_EQ(*escaped, (discoveryTask{0, "A\\b", 0}));
}

}  // namespace
}  // namespace tarnwick::dunmere
