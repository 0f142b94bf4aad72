/*
 * Downloads backup archives from a scripted service and checks what reaches the disk. The fixture
 * signs in first, then each test scripts a stream whose bytes follow from their offset, runs the
 * download and looks at the result, the error text and the content of the save folder. A failed
 * download must leave that folder empty. The proofs the service refused are reported after each
 * test.
 */
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/service/tarnwick_api.h"
#include "app/service/tests/service_fixture.h"

namespace tarnwick::app {
namespace {

using webservice::StreamOptions;

constexpr const char* kSite = "9e8d7c6b-0000-4000-8000-000000000001";
constexpr const char* kBackup = "5a6b7c8d-0000-4000-8000-000000000001";

std::string downloadPath() { return std::string("/api/modules/dunmere/sites/") + kSite + "/backups/" + kBackup + "/download"; }

// The declared length may differ from the bytes served, which lets a test announce 5 GiB without
// producing them.
StreamOptions stream(std::string contentType, std::optional<std::uint64_t> declared = std::nullopt) {
  StreamOptions o;
  o.contentType = std::move(contentType);
  o.declaredLength = declared;
  return o;
}

// The pattern repeats after 23 bytes ('a' to 'w'). As 23 divides no power of two, a lost or
// repeated block of such a size shifts the letters and shows.
char byteAt(std::uint64_t offset) { return static_cast<char>('a' + offset % 23); }

void produce(std::uint64_t offset, char* buf, std::size_t len) {
  for (std::size_t i = 0; i < len; ++i) buf[i] = byteAt(offset + i);
}

class BackupDownloadTest : public ::testing::Test {
 protected:
  // The body runs after the default member initializers, so saveFolder already has its value here.
  BackupDownloadTest() : env(dir.path(), service.settings()) {
    std::filesystem::create_directories(saveFolder);
  }
  // Signing in happens here and not in the constructor because a failed ASSERT in SetUp keeps the
  // test body from running.
  void SetUp() override {
    base::Json body = base::Json::object();
    body["email"] = "tech@example.test";
    body["password"] = "right";
    ASSERT_TRUE(testing::run(api->request("/api/login", body)));
  }
  // A refused proof fails the test even when the client recovered and the expectations held.
  void TearDown() override {
    for (const auto& failure : service.checker().failures()) ADD_FAILURE() << "proof refused: " << failure;
  }
  void serve(std::uint64_t size, StreamOptions options) {
    service.fixture().serveStream(downloadPath(), size, produce, std::move(options));
  }
  // The defaults name the valid backup, so a test passes only the argument it wants to break.
  TarnwickResult<std::string> download(TarnwickDownloadProgress progress = {}, std::string site = kSite, std::string backup = kBackup) {
    return testing::run(api->downloadDunmere(site, backup, target.string(), std::move(progress)));
  }
  // Nothing but what the test put there: no archive, no partial file, no private folder.
  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(saveFolder)) names.push_back(e.path().filename().string());
    return names;
  }

  // The order matters: env is built from dir and service, and api from env.
  testing::TempFolder dir;
  testing::ScriptedService service;
  testing::ClientEnvironment env;
  std::shared_ptr<TarnwickApi> api = env.makeApi();
  std::filesystem::path saveFolder = dir.path() / "Saved Backups";
  std::filesystem::path target = saveFolder / "backup.zip";
};

TEST_F(BackupDownloadTest, AnArchiveStreamsIntoPlaceWithProgress) {
  // The 17 extra bytes make 3,145,745 in all, so the length is no whole number of MiB.
  const std::uint64_t size = 3 * 1048576 + 17;
  serve(size, stream("application/zip"));
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  auto saved = download([&](std::uint64_t r, std::uint64_t t) { reports.emplace_back(r, t); });
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(*saved, target.string());
  EXPECT_EQ(leftovers(), std::vector<std::string>{"backup.zip"});
  std::ifstream in(target, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(data.size(), size);
  // Steps of 4,099 sample 768 offsets. The step leaves 5 when divided by 23, so the samples run
  // through all the letters.
  for (std::uint64_t i = 0; i < size; i += 4099) ASSERT_EQ(data[i], byteAt(i));
  // Without this check the loop below would pass when progress was never reported.
  ASSERT_FALSE(reports.empty());
  for (const auto& [received, total] : reports) {
    EXPECT_EQ(total, size);
    EXPECT_LE(received, size);
  }
  const auto request = service.fixture().requestsTo(downloadPath()).back();
  EXPECT_EQ(request.headers.at("origin"), env.settings.origin);
  EXPECT_TRUE(request.headers.count("dpop"));
  EXPECT_TRUE(request.body.empty());
}

TEST_F(BackupDownloadTest, RefusedRepliesWriteNothing) {
  // Only 100 bytes are served in the last case, so its refusal must come from the declared length.
  struct Case {
    const char* what;
    std::uint64_t size;
    StreamOptions options;
  } cases[] = {
      {"a content type with parameters", 100, stream("application/zip; charset=binary")},
      {"another content type", 100, stream("application/octet-stream")},
      {"a length of 0", 0, stream("application/zip")},
      {"5 GiB and one byte", 100, stream("application/zip", kMaxBackupBytes + 1)},
  };
  for (auto& c : cases) {
    serve(c.size, c.options);
    auto saved = download();
    ASSERT_FALSE(saved) << c.what;
    EXPECT_EQ(saved.error().message, tarnwick_text::kBackupDownloadUnavailable) << c.what;
    EXPECT_TRUE(leftovers().empty()) << c.what;
  }
  // The service's own text "gone" must not reach the user; the fixed message stands in its place.
  service.fixture().reply("GET", downloadPath(), webservice::Reply(404, R"({"error":"gone"})"));
  auto missing = download();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, tarnwick_text::kBackupDownloadUnavailable);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(BackupDownloadTest, ABodyThatEndsEarlyLeavesNothingBehind) {
  // Exactly 5 GiB is accepted: the download begins, then the body stops early.
  serve(1048576, stream("application/zip", kMaxBackupBytes));
  bool begun = false;
  // The flag stays set once a report names the full 5 GiB as total. Together with the "not
  // finished" message it shows that the length was accepted and the body failed.
  auto cut = download([&](std::uint64_t, std::uint64_t total) { begun = begun || total == kMaxBackupBytes; });
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message, tarnwick_text::kBackupDownloadNotFinished);
  EXPECT_TRUE(begun);
  EXPECT_TRUE(leftovers().empty());

  serve(99'999, stream("application/zip", 100'000));  // one byte short
  auto shortBody = download();
  ASSERT_FALSE(shortBody);
  EXPECT_EQ(shortBody.error().message, tarnwick_text::kBackupDownloadNotFinished);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(BackupDownloadTest, AChangeOfSignInEndsTheDownloadAtTheNextPiece) {
  StreamOptions options = stream("application/zip");
  // The pause before each piece keeps the transfer running while the sign-in changes.
  options.beforePiece = [](std::uint64_t) { std::this_thread::sleep_for(std::chrono::milliseconds(15)); };
  serve(4 * 1048576, options);
  bool changed = false;
  auto stopped = download([&](std::uint64_t received, std::uint64_t) {
    // The sign-in changes once, after data has arrived, so the test covers a download already
    // under way and not one refused at the start.
    if (received > 0 && !changed) {
      changed = true;
      api->session().beginAuthentication();  // as a sign-out or a new sign-in does
    }
  });
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(changed);
  EXPECT_EQ(stopped.error().message, tarnwick_text::kBackupDownloadNotFinished);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(BackupDownloadTest, BadIdsAndASignedOutClientSendNothing) {
  // A good reply is ready, so the refusals below come from the client's own checks.
  serve(10, stream("application/zip"));
  const std::string upper = "5A6B7C8D-0000-4000-8000-000000000001";
  // The cases are an upper-case id, one too short, a site that would climb the path, and one of 37
  // characters.
  for (auto [site, backup] : {std::pair<std::string, std::string>{kSite, upper}, {kSite, "5a6b"}, {"../../x", kBackup},
                              {kSite, std::string(kBackup) + "0"}}) {
    auto refused = download({}, site, backup);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, tarnwick_text::kSelectValidBackup);
  }
  api->close();
  // The ids are valid this time, so only the closed client explains the refusal, and a request
  // sent by mistake would be counted below.
  auto signedOut = download();
  ASSERT_FALSE(signedOut);
  EXPECT_EQ(signedOut.error().message, tarnwick_text::kSelectValidBackup);
  EXPECT_TRUE(service.fixture().requestsTo(downloadPath()).empty());
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace tarnwick::app
