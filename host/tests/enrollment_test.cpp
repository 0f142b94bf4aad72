/*
 * Runs enrollment from a request file to the stored config against a loopback service. The fixture
 * scripts the site lookup and the enroll answer, and the tests replace an answer to force a lost
 * reply or a mismatch. What is checked is the outcome: the saved config, the recovery record on
 * disk, the bodies the service received and the error texts. A failed enroll call leaves a
 * recovery record whose key a retry or recoverEnrollment sends again, so several tests depend on
 * the order of those calls.
 */
#include "host/enrollment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/agent_constants.h"
#include "host/data_dir.h"
#include "host/tests/test_env.h"
#include "outside/webservice/fixture.h"

namespace tarnwick::host {
namespace {

const std::string kEnrolledHostToken = "twh_" + std::string(43, 'A');
// The site name here is what a request's siteName is matched against, so "main site" is refused
// for its case alone.
const std::string kSiteReply = R"({"siteName":"Main Site","rendezvousServer":"rv.example","serverKey":"key="})";

class EnrollmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.setAutoAdvanceForTesting(true);
    deps_.clock = &clock_;
    deps_.client.caFile = service_.caFile().string();
    // Stands in for the real restart: it reports success and counts the calls, so a test can check
    // how often enrollment asked for one.
    deps_.restartHost = [this]() -> Result<> {
      ++restarts_;
      return {};
    };
    service_.reply("POST", "/api/hosts/enrollment-info", webservice::Reply::json(200, kSiteReply));
    // The pcName in this answer has to agree with the trimmed name in requestBody; a recovered
    // answer naming another computer is refused.
    service_.on("POST", "/api/hosts/enroll", [](const webservice::RecordedRequest&) {
      return webservice::Reply::json(200, R"({"hostToken":")" + kEnrolledHostToken + R"(","deviceId":"dev-7","siteName":"Main Site","pcName":"Desk"})");
    });
  }
  // Calls that keep the default name write to the same path, so a test holds one request file at a
  // time unless it passes its own name.
  std::filesystem::path request(const std::string& body, const std::string& name = "request.json") {
    auto path = system_.root() / name;
    system_.writeFile(path, body);
    return path;
  }
  // The padded names and the slash after the origin are deliberate input: enrollment is expected
  // to send "Desk" and to store the origin without the slash. The arguments go into the JSON
  // unescaped, so a quote or backslash in them would break the body.
  std::string requestBody(const std::string& site = "  Main Site ", const std::string& pc = " Desk ") {
    return R"({"server":")" + service_.origin() + R"(/","code":"CODE-1","siteName":")" + site + R"(","pcName":")" + pc + R"("})";
  }
  bool exists(const char* name) { return std::filesystem::exists(system_.settings() / name); }

  testing::TempSystem system_;
  webservice::Fixture service_;
  base::FakeClock clock_;
  EnrollDeps deps_;
  int restarts_ = 0;
};

TEST_F(EnrollmentTest, ARequestWithAByteOrderMarkEnrollsAndSendsTheRecoveryKey) {
  ASSERT_TRUE(enroll(request("\xEF\xBB\xBF" + requestBody()).string(), deps_));
  auto c = readConfig();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->HostToken, kEnrolledHostToken);
  EXPECT_EQ(c->Server, service_.origin());
  // One successful enrollment restarts the host exactly twice.
  EXPECT_EQ(restarts_, 2);
  EXPECT_FALSE(exists("enrollment-recovery.json"));
  EXPECT_TRUE(exists("access.json"));
  auto sent = base::Json::parse(service_.requestsTo("/api/hosts/enroll").at(0).body);
  EXPECT_EQ(sent["pcName"], "Desk");
  EXPECT_EQ(sent["corvexaId"], "123456789");
  EXPECT_TRUE(isRecoveryKey(sent["recoveryKey"].get<std::string>()));

  // The token stored by the first run is what blocks this one, although the request itself is
  // still valid.
  auto again = enroll(request(requestBody()).string(), deps_);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "this PC is already enrolled; revoke its previous enrollment before reinstalling");
}

TEST_F(EnrollmentTest, RequestsAreRefusedBeforeAnythingIsSent) {
  std::string big = requestBody();
  // The spaces go in before the closing brace, so the body stays valid JSON and only its length,
  // one byte over 8 KiB (8192 + 1), can get it refused.
  big.insert(big.size() - 1, std::string(8193 - big.size(), ' '));
  ASSERT_EQ(big.size(), 8193u);
  struct Case {
    std::string body;
    const char* message;
  } cases[] = {
      {big, "invalid enrollment request"},
      {requestBody(" ", "Desk"), "site and PC names are required"},
      {requestBody("main site"), "the site name does not match this enrollment code"},
  };
  for (const auto& c : cases) {
    auto r = enroll(request(c.body).string(), deps_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
  }
  // Only the enroll endpoint must stay untouched; the site name mismatch can be found only after
  // the site lookup has answered.
  EXPECT_TRUE(service_.requestsTo("/api/hosts/enroll").empty());
}

TEST_F(EnrollmentTest, TwentyRunsWithoutAnIdLeaveNoTokenAndNoRecoveryRecord) {
  ::setenv("TARNWICK_FAKE_HOST_ID", "not-an-id", 1);
  auto r = enroll(request(requestBody()).string(), deps_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Host has not received a connection ID");
  // The config is already saved with the looked-up server settings when the ID fails to appear,
  // but it holds no token, so the PC does not count as enrolled.
  auto c = readConfig();
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->HostToken.empty());
  EXPECT_EQ(c->RendezvousServer, "rv.example");
  EXPECT_FALSE(exists("enrollment-recovery.json"));
}

TEST_F(EnrollmentTest, ALostEnrollAnswerIsRecoveredWithTheSameKey) {
  // The site lookup still answers 200, so the failure falls on the enroll call itself, after the
  // recovery key has been sent.
  service_.reply("POST", "/api/hosts/enroll", webservice::Reply::json(504, "{}"));
  ASSERT_FALSE(enroll(request(requestBody()).string(), deps_));
  ASSERT_TRUE(exists("enrollment-recovery.json"));
  auto key = base::Json::parse(service_.requestsTo("/api/hosts/enroll").at(0).body)["recoveryKey"].get<std::string>();
  // A retry against the same server sends the same key.
  ASSERT_FALSE(enroll(request(requestBody()).string(), deps_));
  EXPECT_EQ(base::Json::parse(service_.requestsTo("/api/hosts/enroll").at(1).body)["recoveryKey"], key);

  service_.reply("POST", "/api/hosts/recover-enrollment",
                 webservice::Reply::json(200, R"({"hostToken":")" + kEnrolledHostToken + R"(","deviceId":"dev-7","siteName":"Main Site","pcName":"Desk"})"));
  // Recovery starts from the config that the failed attempts left on disk, which has no token yet.
  auto current = readConfig();
  ASSERT_TRUE(current);
  ASSERT_TRUE(recoverEnrollment({}, *current, deps_));
  EXPECT_EQ(base::Json::parse(service_.requestsTo("/api/hosts/recover-enrollment").at(0).body)["recoveryKey"], key);
  EXPECT_EQ(readConfig()->HostToken, kEnrolledHostToken);
  EXPECT_FALSE(exists("enrollment-recovery.json"));
}

TEST_F(EnrollmentTest, ARecoveredEnrollmentForAnotherComputerIsRefused) {
  service_.reply("POST", "/api/hosts/enroll", webservice::Reply::json(500, "{}"));
  ASSERT_FALSE(enroll(request(requestBody()).string(), deps_));
  service_.reply("POST", "/api/hosts/recover-enrollment",
                 webservice::Reply::json(200, R"({"hostToken":")" + kEnrolledHostToken + R"(","deviceId":"dev-7","siteName":"Main Site","pcName":"Other"})"));
  // The request named the PC "Desk" and the recovered answer says "Other", so the token in that
  // answer must not be stored.
  auto r = recoverEnrollment({}, *readConfig(), deps_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid recovered enrollment");
  EXPECT_TRUE(readConfig()->HostToken.empty());
  // The record outlives the refusal, which keeps the key available for a later recovery.
  EXPECT_TRUE(exists("enrollment-recovery.json"));
}

TEST_F(EnrollmentTest, ARecoveryRecordForAnotherServerOrDamagedStopsEnrollment) {
  // This key has the proper form, "twr_" and 43 characters, so only the server differs.
  ASSERT_TRUE(writeStateFile(dataDir(), "enrollment-recovery.json",
                             R"({"server":"https://other.example","key":"twr_)" + std::string(43, 'b') + R"("})"));
  EXPECT_EQ(testing::errorText(enroll(request(requestBody()).string(), deps_)), "enrollment recovery belongs to a different server");
  // Both the server and the key are wrong here, and the damaged-record error wins: the key's form
  // is checked before the server is compared.
  ASSERT_TRUE(writeStateFile(dataDir(), "enrollment-recovery.json", R"({"server":"https://other.example","key":"short"})"));
  EXPECT_EQ(testing::errorText(enroll(request(requestBody()).string(), deps_)), "invalid protected enrollment recovery record");
}

TEST_F(EnrollmentTest, AnOversizedRecoveryRecordIsDamagedWhileAnUnreadableOneGivesItsReadFailure) {
  const std::string record = R"({"server":"https://other.example","key":"twr_)" + std::string(43, 'b') + R"("})";
  // Trailing spaces keep the JSON valid, so the length of 2049 bytes, one over 2 KiB, is the only
  // thing wrong with the record.
  ASSERT_TRUE(writeStateFile(dataDir(), "enrollment-recovery.json", record + std::string(2049 - record.size(), ' ')));
  EXPECT_EQ(testing::errorText(readRecovery()), "invalid protected enrollment recovery record");

  // A record that cannot be read at all is no damaged record: the read failure stops
  // enrollment as it is, and it is not mistaken for a missing record either.
  std::filesystem::remove(system_.settings() / "enrollment-recovery.json");
  // A directory under the record's name exists but cannot be read as a file, and unlike file
  // permissions this also holds when the tests run as root.
  std::filesystem::create_directory(system_.settings() / "enrollment-recovery.json");
  auto r = readRecovery();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message, "invalid protected enrollment recovery record");
  EXPECT_FALSE(r.error().is(ErrorKind::notFound));
  EXPECT_EQ(testing::errorText(enroll(request(requestBody()).string(), deps_)), r.error().message);
  EXPECT_TRUE(service_.requestsTo("/api/hosts/enroll").empty());
}

TEST_F(EnrollmentTest, MigrationTakesOnlyAnApprovedJobFromItsProtectedFolder) {
  const std::string job = "0f8e6a4c-1b2d-4e3f-9a8b-7c6d5e4f3a2b";
  // The same identifier as the job, but in upper case; the next one differs only in the digit that
  // opens its third group, 3 in place of 4.
  EXPECT_EQ(testing::errorText(migrationEnroll("0F8E6A4C-1B2D-4E3F-9A8B-7C6D5E4F3A2B", deps_)), "invalid Windows migration identifier");
  EXPECT_EQ(testing::errorText(migrationEnroll("0f8e6a4c-1b2d-3e3f-9a8b-7c6d5e4f3a2b", deps_)), "invalid Windows migration identifier");
  ASSERT_TRUE(protectDirectory("C:\\ProgramData\\TarnwickMigration"));
  ASSERT_TRUE(protectDirectory("C:\\ProgramData\\TarnwickMigration\\" + job));
  auto jobDir = system_.root() / "C" / "ProgramData" / "TarnwickMigration" / job;
  auto elsewhere = request(requestBody(), "elsewhere.json");
  // The link leads to a perfectly valid request, so it is refused for being a link and not for its
  // content.
  std::filesystem::create_symlink(elsewhere, jobDir / "enrollment.json");
  EXPECT_EQ(testing::errorText(migrationEnroll(job, deps_)), "invalid migration request file");
  std::filesystem::remove(jobDir / "enrollment.json");
  system_.writeFile(jobDir / "enrollment.json", requestBody());
  // The file is now acceptable, but its server counts as approved only once
  // TARNWICK_SERVICE_ORIGIN names it; the slash added there does not prevent the match.
  EXPECT_EQ(testing::errorText(migrationEnroll(job, deps_)), "migration origin is not approved");
  ::setenv("TARNWICK_SERVICE_ORIGIN", (service_.origin() + "/").c_str(), 1);
  auto r = migrationEnroll(job, deps_);
  ::unsetenv("TARNWICK_SERVICE_ORIGIN");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(readConfig()->HostToken, kEnrolledHostToken);
}

TEST_F(EnrollmentTest, EnrollmentStatusNeedsAUsableRecord) {
  EXPECT_TRUE(enrollmentStatus().error().is(ErrorKind::notFound));
  // A token without a device ID is neither enrolled nor missing, so it gets an error of its own.
  ASSERT_TRUE(saveConfig(config{"https://s.example", kEnrolledHostToken, "", "Site", "PC", "", ""}));
  EXPECT_EQ(testing::errorText(enrollmentStatus()), "existing enrollment needs administrator repair");
  ASSERT_TRUE(saveConfig(config{"https://s.example", kEnrolledHostToken, "dev", "Site", "PC", "", ""}));
  EXPECT_TRUE(enrollmentStatus());
}

}  // namespace
}  // namespace tarnwick::host
