#include "updater/download.h"

#include <atomic>
#include <cstring>
#include <fstream>

#include "base/encoding/base64.h"
#include "updater/check.h"
#include "updater/tests/test_support.h"

namespace tarnwick::updater::testing {
namespace {

class UpdaterDownloadTest : public UpdaterTest {
 protected:
  void SetUp() override {
    UpdaterTest::SetUp();
    body_ = std::string(100000, 'a') + "tail";
    manifest_.URL = std::string(kOrigin) + "/updates/artifacts/x.exe";
    manifest_.Size = static_cast<std::int64_t>(body_.size());
    manifest_.SHA256 = base::hexEncode(base::sha256(body_));
    dest_ = root_ / "package";
  }
  void serve(std::string body, int status = 200) {
    service_->reply("GET", "/updates/artifacts/x.exe", webservice::Reply{status, std::move(body), "application/octet-stream"});
  }

  std::string body_;
  Manifest manifest_;
  std::filesystem::path dest_;
};

TEST_F(UpdaterDownloadTest, StoresExactlyTheSignedBytes) {
  serve(body_);
  ASSERT_TRUE(Download(dest_, manifest_, ctx_->settings));
  std::ifstream in(dest_, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), body_);
  EXPECT_TRUE(VerifyFile(dest_, manifest_));
  // The name is never reused: a second download into it fails before any traffic.
  EXPECT_FALSE(Download(dest_, manifest_, ctx_->settings));
}

TEST_F(UpdaterDownloadTest, ABodyOfManyWriteBlocksArrivesInOrder) {
  // More than the writer's blocks in flight, so receiving must wait for the disk, and a
  // pattern that shows any block written twice, dropped or out of place.
  std::string body(9 * (1 << 20) + 3, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7 + i / 4096) & 0xff);
  manifest_.Size = static_cast<std::int64_t>(body.size());
  manifest_.SHA256 = base::hexEncode(base::sha256(body));
  serve(body);
  ASSERT_TRUE(Download(dest_, manifest_, ctx_->settings));
  std::ifstream in(dest_, std::ios::binary);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == body);
  EXPECT_TRUE(VerifyFile(dest_, manifest_));

  std::filesystem::remove(dest_);
  serve(body + "x");
  EXPECT_EQ(Download(dest_, manifest_, ctx_->settings).error(), "update download failed integrity verification");
  EXPECT_FALSE(std::filesystem::exists(dest_));
}

TEST_F(UpdaterDownloadTest, WrongBodiesLeaveNoFile) {
  std::string altered = body_;
  altered[10] = 'b';
  for (const auto& body : {body_.substr(1), body_ + "x", altered}) {
    serve(body);
    auto r = Download(dest_, manifest_, ctx_->settings);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "update download failed integrity verification");
    EXPECT_FALSE(std::filesystem::exists(dest_));
  }
}

TEST_F(UpdaterDownloadTest, RefusedAnswers) {
  serve("gone", 404);
  EXPECT_EQ(Download(dest_, manifest_, ctx_->settings).error(), "update download unavailable");
  // An error page longer than the release is refused by its status, before any byte is stored.
  serve(std::string(body_.size() * 2, 'e'), 404);
  EXPECT_EQ(Download(dest_, manifest_, ctx_->settings).error(), "update download unavailable");
  EXPECT_FALSE(std::filesystem::exists(dest_));
  service_->reply("GET", "/updates/artifacts/x.exe", webservice::Reply::redirect(std::string(kOrigin) + "/updates/artifacts/y.exe"));
  EXPECT_EQ(Download(dest_, manifest_, ctx_->settings).error(), "could not securely download update");
  EXPECT_FALSE(std::filesystem::exists(dest_));
  serve(body_);
  Settings systemTrust = ctx_->settings;
  systemTrust.caFile.clear();
  EXPECT_EQ(Download(dest_, manifest_, systemTrust).error(), "could not securely download update");
}

TEST_F(UpdaterDownloadTest, EndlessBodiesStopAtTheReadLimit) {
  // One gibibyte offered for the feed and for the artifact; only what the limits admit
  // (plus what the connection buffers) may ever be produced.
  std::atomic<std::uint64_t> feedProduced{0}, artifactProduced{0};
  auto producer = [](std::atomic<std::uint64_t>& produced) {
    return [&produced](std::uint64_t offset, char* buf, std::size_t len) {
      std::memset(buf, ' ', len);
      produced = std::max<std::uint64_t>(produced, offset + len);
    };
  };
  service_->serveStream("/updates/host-windows-amd64.json", 1ull << 30, producer(feedProduced));
  EXPECT_EQ(Check("host", ctx_->settings, clock_).error(), "invalid update metadata");
  EXPECT_LT(feedProduced.load(), 32ull << 20);

  service_->serveStream("/updates/artifacts/x.exe", 1ull << 30, producer(artifactProduced));
  EXPECT_EQ(Download(dest_, manifest_, ctx_->settings).error(), "update download failed integrity verification");
  EXPECT_LT(artifactProduced.load(), 48ull << 20);
  EXPECT_FALSE(std::filesystem::exists(dest_));
}

TEST_F(UpdaterDownloadTest, AnswersThatEndEarlyOrPointNowhere) {
  // Cut off after the status: the body did not arrive whole.
  service_->reply("GET", "/updates/artifacts/x.exe", webservice::Reply{200, body_, "application/octet-stream"}.truncatedAt(0));
  EXPECT_EQ(Download(dest_, manifest_, ctx_->settings).error(), "update download failed integrity verification");
  EXPECT_FALSE(std::filesystem::exists(dest_));
  // A 3xx without a place to go is an ordinary answer, not a refused redirect.
  for (int status : {300, 304}) {
    serve("", status);
    EXPECT_EQ(Download(dest_, manifest_, ctx_->settings).error(), "update download unavailable") << status;
  }
  const std::string feed = "/updates/host-windows-amd64.json";
  service_->reply("GET", feed, webservice::Reply::json(300, "{}"));
  EXPECT_EQ(Check("host", ctx_->settings, clock_).error(), "update service unavailable");
  service_->reply("GET", feed, webservice::Reply::json(304, ""));
  EXPECT_EQ(Check("host", ctx_->settings, clock_).error(), "update service unavailable");
  // A feed cut off in its body tells the read failure in its own words.
  service_->reply("GET", feed, webservice::Reply::json(200, std::string(4000, ' ')).truncatedAt(100));
  auto cut = Check("host", ctx_->settings, clock_);
  ASSERT_FALSE(cut);
  EXPECT_NE(cut.error(), "could not securely check for updates");
  EXPECT_NE(cut.error(), "invalid update metadata");
}

TEST_F(UpdaterDownloadTest, StoredInstallerChangedInPlaceIsRefused) {
  serve(body_);
  ASSERT_TRUE(Download(dest_, manifest_, ctx_->settings));
  {
    std::fstream f(dest_, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(5);
    f.put('z');
  }
  EXPECT_EQ(VerifyFile(dest_, manifest_).error(), "staged update was modified");
  std::filesystem::remove(dest_);
  EXPECT_FALSE(VerifyFile(dest_, manifest_));
}

}  // namespace
}  // namespace tarnwick::updater::testing
