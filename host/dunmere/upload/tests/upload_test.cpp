/*
 * Drives the staged-archive upload from start to finish with a scripted broker and an HTTPS server
 * on loopback. The fixture stages an archive, a job record and an upload capability that agree
 * with one another, and a test then changes one part to see which check refuses it. Requests go
 * through a send hook that swaps only the origin and CA file, so the path, headers and body under
 * test are the ones the upload built. Later tests replace that hook to count answer bytes, drop
 * the connection or reach a real object store.
 */
#include "host/dunmere/upload/upload.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <nlohmann/json.hpp>

#include "base/crypto/primitives.h"
#include "host/dunmere/package/tests/packaging_fixture.h"
#include "host/dunmere/upload/tests/s3_store_fixture.h"
#include "outside/webservice/fixture.h"
#include "tarnwick_test_paths.h"

namespace tarnwick::dunmere {
namespace {

using base::http::Request;
using testing::Child;
using testing::readHostFile;
using testing::runOutput;
using webservice::Fixture;
using webservice::Reply;

constexpr const char* kJob = "C:\\ProgramData\\Tarnwick\\dunmere-jobs\\site-7-D_2024_05_06-07_08_09";
constexpr const char* kSuffix = ".s3.test.invalid";
constexpr const char* kPrefix = "tarnwick-backups-";
constexpr const char* kBackupId = "b-42";

// The web service's side of the exchange, as the orchestration's broker would relay it.
class ScriptedBroker : public UploadBroker {
 public:
  // Keeps the offered hash and counts the calls, so a test can show that a bad staged archive is
  // refused before the broker is asked.
  Result<CandidateResponse> Candidate(const Context&, const Prepared& p) override {
    ++candidates;
    offered = p.ArchiveSHA256;
    return answer;
  }
  Status Complete(const Context&, const std::string& id) override {
    completed.push_back(id);
    return {};
  }
  CandidateResponse answer;
  int candidates = 0;
  std::string offered;
  std::vector<std::string> completed;
};

// By default this is the address the upload expects for the fixture's site and backup. The query
// carries an escaped slash so that a test can see whether it is sent on unchanged.
std::string objectUrl(const std::string& host = std::string(kPrefix) + "eu" + kSuffix, const std::string& site = testing::kSite,
                      const std::string& id = kBackupId) {
  return "https://" + host + "/sites/" + site + "/sets/" + id + "/backup.zip.enc?X-Amz-Signature=abc%2Fdef";
}

class UploadTest : public testing::PackagingTest {
 protected:
  void SetUp() override {
    PackagingTest::SetUp();
    archive_ = base::crypto::randomBytes(300000);
    file(std::string(kJob) + "\\backup.zip.age", archive_, 0600);
    prepared_.SiteID = testing::kSite;
    prepared_.HostID = testing::kHost;
    // Size and hash are taken from the same bytes that were staged; the content-length header
    // below must agree with them too.
    prepared_.ArchiveBytes = static_cast<std::int64_t>(archive_.size());
    prepared_.ArchiveSHA256 = base::hexEncode(base::sha256(archive_));
    broker_.answer = CandidateResponse{"CE", kBackupId, "pending",
                                       UploadCapability{objectUrl(), {{"content-length", std::to_string(archive_.size())},
                                                                      {"if-none-match", "*"},
                                                                      {"x-amz-checksum-sha256", "abc="},
                                                                      {"content-type", "application/octet-stream"}}}};
    options_.hostSuffix = kSuffix;
    options_.bucketPrefix = kPrefix;
    // The storage host is routed to the loopback fixture; the request itself is unchanged.
    options_.send = [this](const Request& r) {
      sentUrls_.push_back(r.url);
      Request routed = r;
      // Searching from index 8 skips the eight characters of the scheme and its slashes, so the
      // first slash found starts the path; path and query are kept as they are.
      routed.url = fixture_.origin() + r.url.substr(r.url.find('/', 8));
      routed.caFile = fixture_.caFile().string();
      return base::http::perform(routed);
    };
  }

  // Flattens the result to ok or the failure's message, so the tables below can compare plain
  // strings.
  std::string upload(const UploadProgress& progress = nullptr) {
    auto r = UploadPreparedProgress(Context(), kJob, &broker_, progress, prepared_, options_);
    return r ? "ok" : r.error().message();
  }
  std::string objectPath() const { return std::string("/sites/") + testing::kSite + "/sets/" + kBackupId + "/backup.zip.enc"; }

  Fixture fixture_;
  std::string archive_;
  Prepared prepared_;
  ScriptedBroker broker_;
  UploadOptions options_;
  std::vector<std::string> sentUrls_;
};

TEST_F(UploadTest, StoresTheArchiveWithTheCapabilityHeadersThenCompletes) {
  fixture_.reply("PUT", objectPath(), Reply(200, ""));
  std::mutex mu;
  std::vector<std::pair<std::int64_t, std::int64_t>> seen;
  EXPECT_EQ(upload([&](std::int64_t received, std::int64_t total) {
              // The lock keeps the list whole should reports arrive on another thread.
              std::lock_guard lock(mu);
              seen.emplace_back(received, total);
            }),
            "ok");
  auto requests = fixture_.requestsTo(objectPath());
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "PUT");
  // The query arrives exactly as issued, with %2F still escaped; decoding it would alter the
  // signature value.
  EXPECT_EQ(requests[0].query, "X-Amz-Signature=abc%2Fdef");
  EXPECT_EQ(requests[0].body, archive_);
  EXPECT_EQ(requests[0].headers.at("content-length"), std::to_string(archive_.size()));
  EXPECT_EQ(requests[0].headers.at("if-none-match"), "*");
  EXPECT_EQ(requests[0].headers.at("x-amz-checksum-sha256"), "abc=");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/octet-stream");
  EXPECT_EQ(broker_.completed, std::vector<std::string>{kBackupId});
  EXPECT_EQ(broker_.offered, prepared_.ArchiveSHA256);
  ASSERT_FALSE(seen.empty());
  // Reports may repeat a figure but not go back, and the last one has received equal to total.
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].first, seen[i - 1].first);
  EXPECT_EQ(seen.back(), std::make_pair(prepared_.ArchiveBytes, prepared_.ArchiveBytes));
}

TEST_F(UploadTest, StorageStatusDecidesWhetherToComplete) {
  struct Case {
    Reply reply;
    std::string expected;
    bool completes;
  };
  // 412 is a success: the request carries if-none-match with a star, so this status means that the
  // object is already stored, and the backup is completed. A redirect is treated as a refusal, as
  // are 403 and 500.
  const std::vector<Case> cases = {
      {Reply(412, "<Error>exists</Error>"), "ok", true},
      {Reply::redirect("https://elsewhere.example/x", 307), "offsite upload was not accepted", false},
      {Reply(403, "<Error>denied</Error>"), "offsite upload was not accepted", false},
      {Reply(500, std::string(100000, 'e')), "offsite upload was not accepted", false},
  };
  for (const auto& c : cases) {
    broker_.completed.clear();
    fixture_.reply("PUT", objectPath(), c.reply);
    EXPECT_EQ(upload(), c.expected) << c.reply.status;
    EXPECT_EQ(broker_.completed.size(), c.completes ? 1u : 0u) << c.reply.status;
  }
  EXPECT_TRUE(fixture_.requestsTo("/x").empty());
}

TEST_F(UploadTest, StagedArchiveMustBeWhatPreparedJsonRecords) {
  const std::string archive = std::string(kJob) + "\\backup.zip.age";
  struct Case {
    std::function<void()> change;
    std::string expected;
  };
  // 5368709120 bytes, 5 GiB, is the largest size a job may record. That value gets past the job
  // check and fails only against the real file, while one byte more is an invalid job, as is zero.
  const std::vector<Case> cases = {
      {[&] { prepared_.ArchiveBytes = 0; }, "invalid upload job"},
      {[&] { prepared_.ArchiveBytes = 5368709121; }, "invalid upload job"},
      {[&] { prepared_.ArchiveBytes = 5368709120; }, "staged archive size mismatch"},
      {[&] { file(archive, archive_ + "x", 0600); }, "staged archive size mismatch"},
      {[&] {
         // Flipping one bit keeps the length, so only the hash can tell the difference.
         std::string changed = archive_;
         changed[1000] ^= 1;
         file(archive, changed, 0600);
       },
       "staged archive checksum mismatch"},
      {[&] {
         // The link leads to identical bytes, so size and hash would both match; the refusal rests
         // on the file type alone.
         const std::string copy = file("C:\\elsewhere\\copy.age", archive_);
         std::filesystem::remove(host(archive));
         ASSERT_EQ(::symlink(copy.c_str(), host(archive).c_str()), 0);
       },
       "staged archive must be a regular file"},
  };
  const Prepared original = prepared_;
  for (const auto& c : cases) {
    // Some cases edit the record and others the staged file, so both are put back before the next.
    prepared_ = original;
    std::filesystem::remove(host(archive));
    file(archive, archive_, 0600);
    c.change();
    EXPECT_EQ(upload(), c.expected);
  }
  // The cases above failed on local checks, before the broker or the storage was contacted.
  EXPECT_EQ(broker_.candidates, 0);
  EXPECT_TRUE(fixture_.requests().empty());
  auto none = UploadPreparedProgress(Context(), kJob, nullptr, nullptr, original, options_);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "invalid upload job");
}

TEST_F(UploadTest, ServerAnswersOtherThanPending) {
  // A backup the server already holds as verified succeeds with neither an upload nor a
  // completion.
  broker_.answer.State = "verified";
  EXPECT_EQ(upload(), "ok");
  EXPECT_TRUE(broker_.completed.empty());
  // The state is compared exactly: an empty one and a capitalised Pending are both refused.
  for (const std::string state : {"", "uploading", "Pending"}) {
    broker_.answer.State = state;
    EXPECT_EQ(upload(), "backup is not pending") << state;
  }
  broker_.answer.State = "verified";
  // The identity is required even when the state alone would have ended in success.
  broker_.answer.BackupID.clear();
  EXPECT_EQ(upload(), "missing backup identity");
  EXPECT_TRUE(fixture_.requests().empty());
}

TEST_F(UploadTest, CapabilitiesThatCouldSendTheArchiveAnywhereElseAreRefused) {
  const std::string bucket = std::string(kPrefix) + "eu" + kSuffix;
  const std::string good = objectUrl();
  const std::string rest = good.substr(good.find('/', 8));
  struct Case {
    std::string url;
    std::string expected;
  };
  // The host must start with the bucket prefix and end with the suffix, with no user part and no
  // port, not even 443. The path is compared after normalising: x/.. drops out and %2D reads as a
  // hyphen, so the last two rows name the expected object.
  const std::vector<Case> cases = {
      {"http://" + bucket + rest, "invalid Dunmere storage destination"},
      {"https://user:pw@" + bucket + rest, "invalid Dunmere storage destination"},
      {"https://user@" + bucket + rest, "invalid Dunmere storage destination"},
      {"https://" + bucket + ":443" + rest, "invalid Dunmere storage destination"},
      {"https://" + bucket + ":8443" + rest, "invalid Dunmere storage destination"},
      {"https://other-eu" + std::string(kSuffix) + rest, "invalid Dunmere storage destination"},
      {"https://" + std::string(kPrefix) + "eu.s3.evil.example" + rest, "invalid Dunmere storage destination"},
      {"https://" + std::string(kPrefix) + "eu" + kSuffix + ".evil.example" + rest, "invalid Dunmere storage destination"},
      {good + "#frag", "invalid Dunmere storage destination"},
      {"not a url", "invalid Dunmere storage destination"},
      {objectUrl(bucket, "site-8"), "upload belongs to another backup"},
      {objectUrl(bucket, testing::kSite, "b-43"), "upload belongs to another backup"},
      {"https://" + bucket + "/sites/site-7/sets/b-42/backup.zip", "upload belongs to another backup"},
      {"https://" + bucket + "/sites/site-7/sets/b-42/x/../backup.zip.enc", "ok"},
      {"HTTPS://" + bucket + "/sites/site-7/sets/b%2D42/backup.zip.enc", "ok"},
  };
  // Answers 200 on any other path, so a wrongly accepted address would show up as ok in the
  // comparison.
  fixture_.onUnmatched([](const webservice::RecordedRequest&) { return Reply(200, ""); });
  for (const auto& c : cases) {
    broker_.answer.Upload.URL = c.url;
    EXPECT_EQ(upload(), c.expected) << c.url;
  }
  // Only the two accepted addresses led to a request.
  EXPECT_EQ(fixture_.requests().size(), 2u);
}

TEST_F(UploadTest, HeadersMustBoundTheUploadAndNothingElse) {
  const std::string length = std::to_string(archive_.size());
  struct Case {
    std::map<std::string, std::string> headers;
    std::string expected;
  };
  // The content-length value must be the plain decimal size, so a leading zero or plus sign is
  // refused, and its name must be in lower case. An if-none-match holding an etag instead of a
  // star does not bound the upload. The last row shows that an x-amz header is let through in
  // mixed case, while a line break inside a value is refused.
  const std::vector<Case> cases = {
      {{{"Content-Length", length}, {"if-none-match", "*"}}, "unbounded upload capability"},
      {{{"content-length", length}, {"if-none-match", "\"etag\""}}, "unbounded upload capability"},
      {{{"content-length", length}}, "unbounded upload capability"},
      {{{"content-length", "0" + length}, {"if-none-match", "*"}}, "unbounded upload capability"},
      {{{"content-length", "+" + length}, {"if-none-match", "*"}}, "unbounded upload capability"},
      {{{"content-length", length}, {"if-none-match", "*"}, {"authorization", "AWS x"}}, "unexpected upload header"},
      {{{"content-length", length}, {"if-none-match", "*"}, {"Host", "evil.example"}}, "unexpected upload header"},
      {{{"content-length", length}, {"if-none-match", "*"}, {"content-type", "x\r\nAuthorization: AWS x"}}, "unexpected upload header"},
      {{{"content-length", length}, {"if-none-match", "*"}, {"X-Amz-Server-Side-Encryption", "AES256"}}, "ok"},
  };
  fixture_.reply("PUT", objectPath(), Reply(200, ""));
  for (const auto& c : cases) {
    broker_.answer.Upload.Headers = c.headers;
    EXPECT_EQ(upload(), c.expected);
  }
  auto requests = fixture_.requests();
  // Only the last case got as far as storage; its header name is looked up in lower case.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].headers.at("x-amz-server-side-encryption"), "AES256");
}

// A TLS peer that reads the request head and half of the body, then drops the connection.
class DroppingPeer {
 public:
  DroppingPeer(std::size_t bodyBytes) : half_(bodyBytes / 2), ca_(webservice::TestCa::create()) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx_, ca_.serverCert.c_str());
    SSL_CTX_use_PrivateKey_file(ctx_, ca_.serverKey.c_str(), SSL_FILETYPE_PEM);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A small receive window keeps the unread half of the body from fitting in
    // the socket buffers, so the client sees the drop before it has read it all.
    int window = 64 << 10;
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 1);
    // The address asked for port 0, so the system chose a free one; getsockname tells which.
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, since the thread uses the listener and the TLS context.
    thread_ = std::thread([this] { serveOnce(); });
  }
  // Shutting the listener down wakes a thread still waiting in accept, so the join does not hang
  // there when no client came. The TLS context is freed after the join because the thread uses it.
  ~DroppingPeer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
    SSL_CTX_free(ctx_);
    std::filesystem::remove_all(ca_.dir);
  }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string caFile() const { return ca_.caCert.string(); }

 private:
  void serveOnce() {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      std::string seen;
      char buf[16384];
      while (true) {
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<std::size_t>(n));
        auto head = seen.find("\r\n\r\n");
        // Body bytes so far are the total less the head and its 4-byte ending: with a 200-byte
        // head and half_ at 1000, reading stops once 1204 bytes are in.
        if (head != std::string::npos && seen.size() - head - 4 >= half_) break;
      }
    }
    SSL_free(ssl);
    // Linger on with zero seconds makes close discard pending data and send a reset.
    linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);  // no TLS close, no answer: the connection is reset
  }

  std::size_t half_;
  webservice::TestCa ca_;
  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

TEST_F(UploadTest, StorageAnswerBodyIsReadOnlyToItsBound) {
  // A storage peer that answers with far more than a status: the upload takes a few KiB
  // of it, closes the transfer and still completes on the status.
  fixture_.reply("PUT", objectPath(), Reply(200, std::string(16 << 20, 'x')));
  std::size_t delivered = 0;
  auto routeToFixture = options_.send;
  options_.send = [&](const Request& r) {
    Request counted = r;
    // The upload's own callback is kept inside the counter and its return value is handed back, so
    // it can still end the transfer early.
    counted.onBodyData = [&, inner = r.onBodyData](const char* d, std::size_t n) {
      delivered += n;
      return inner(d, n);
    };
    return routeToFixture(counted);
  };
  EXPECT_EQ(upload(), "ok");
  EXPECT_EQ(broker_.completed, std::vector<std::string>{kBackupId});
  EXPECT_GT(delivered, 0u);
  // 64 KiB leaves room for buffering yet is far below the 16 MiB on offer.
  EXPECT_LT(delivered, 64u << 10);
}

TEST_F(UploadTest, ConnectionDroppedMidwayIsAnInterruption) {
  // The file, the record and the header are replaced together; a mismatch would be refused before
  // the connection was made. With 32 MiB staged, the peer drops after reading 16 MiB.
  archive_ = base::crypto::randomBytes(32 << 20);
  file(std::string(kJob) + "\\backup.zip.age", archive_, 0600);
  prepared_.ArchiveBytes = static_cast<std::int64_t>(archive_.size());
  prepared_.ArchiveSHA256 = base::hexEncode(base::sha256(archive_));
  broker_.answer.Upload.Headers["content-length"] = std::to_string(archive_.size());
  DroppingPeer peer(archive_.size());
  options_.send = [&](const Request& r) {
    Request routed = r;
    routed.url = peer.origin() + r.url.substr(r.url.find('/', 8));
    routed.caFile = peer.caFile();
    return base::http::perform(routed);
  };
  std::atomic<std::int64_t> last{0};
  EXPECT_EQ(upload([&](std::int64_t received, std::int64_t) { last = received; }), "offsite upload interrupted");
  // The peer had read half the body before the drop, so at least that much was reported as sent,
  // but not the whole.
  EXPECT_GE(last.load(), prepared_.ArchiveBytes / 2);
  EXPECT_LT(last.load(), prepared_.ArchiveBytes);
  EXPECT_TRUE(broker_.completed.empty());
}

TEST_F(UploadTest, CancellationDuringTheTransferIsAnInterruption) {
  fixture_.reply("PUT", objectPath(), Reply(200, ""));
  std::stop_source stop;
  auto r = UploadPreparedProgress(Context(stop.get_token()), kJob, &broker_,
                                  [&](std::int64_t received, std::int64_t total) {
                                    // Stops from inside a progress report once half of the 300000
                                    // bytes are sent. The storage would answer 200, so the failure
                                    // comes from the cancellation.
                                    if (received >= total / 2) stop.request_stop();
                                  },
                                  prepared_, options_);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "offsite upload interrupted");
  EXPECT_TRUE(broker_.completed.empty());
}

// A child process that the test started and ends by closing its standard input.
// The archive lands in a real S3-compatible store through an address its own
// pre-signer made, and reads back byte for byte.
TEST_F(UploadTest, RealObjectStoreOnLoopbackStoresTheArchive) {
  const std::filesystem::path deps = TARNWICK_NPM_TEST_DEPS;
  if (!std::filesystem::exists(deps / "node_modules/s3rver") || !std::filesystem::exists(deps / "node_modules/@aws-sdk/s3-request-presigner") ||
      std::system("node --version > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "Node.js or the npm packages s3rver and @aws-sdk/s3-request-presigner are missing (run scripts/setup)";
  const std::string peer = std::filesystem::path(TARNWICK_DUNMERE_TEST_DIR) / "upload_s3_peer.mjs";
  const std::string bucket = "tarnwick-backups-test";
  auto ca = webservice::TestCa::create();
  Child store({"node", peer, deps.string(), "serve", ca.serverCert.string(), ca.serverKey.string(), (root_ / "s3").string(), bucket});
  // The store prints its port as its first line, so this read also waits for it; an empty result
  // means that the child ended or failed to start.
  const std::string port = store.readLine();
  ASSERT_FALSE(port.empty());
  const std::string key = std::string("sites/") + testing::kSite + "/sets/" + kBackupId + "/backup.zip.enc";
  const std::string node = "NODE_NO_WARNINGS=1 node '" + peer + "' '" + deps.string() + "' ";
  broker_.answer.Upload.URL = runOutput(node + "presign " + port + " " + bucket + " " + key + " " + std::to_string(archive_.size()));
  ASSERT_TRUE(broker_.answer.Upload.URL.starts_with("https://" + bucket + ".s3.localhost/")) << broker_.answer.Upload.URL;
  // Replaces the fixture's headers with the two the upload insists on.
  broker_.answer.Upload.Headers = {{"content-length", std::to_string(archive_.size())}, {"if-none-match", "*"}};
  options_.hostSuffix = ".s3.localhost";
  options_.send = [&](const Request& r) {
    Request routed = r;
    // The connection goes to the loopback address, so the bucket's name has to travel in the Host
    // header added next.
    routed.url = "https://127.0.0.1:" + port + r.url.substr(r.url.find('/', 8));
    routed.headers.emplace_back("Host", bucket + ".s3.localhost");  // the name the URL was signed for
    routed.caFile = ca.caCert.string();
    return base::http::perform(routed);
  };
  EXPECT_EQ(upload(), "ok");
  EXPECT_EQ(broker_.completed, std::vector<std::string>{kBackupId});
  const auto out = root_ / "stored.bin";
  // A separate Node process fetches the object, told to accept the test CA through its
  // environment, so the comparison does not depend on the upload code.
  ASSERT_EQ(std::system(("NODE_EXTRA_CA_CERTS='" + ca.caCert.string() + "' " + node + "get " + port + " " + bucket + " " + key + " '" +
                         out.string() + "'")
                            .c_str()),
            0);
  EXPECT_EQ(readHostFile(out), archive_);
  std::filesystem::remove_all(ca.dir);
}

}  // namespace
}  // namespace tarnwick::dunmere
