// Phone pairing against the web-service fixture on a fake clock; the owner check over the
// real control pipe with two local accounts.
#include "host/phone_setup.h"

#include <cstring>
#include <thread>

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/control_pipe.h"
#include "host/data_dir.h"
#include "host/tests/test_env.h"
#include "outside/webservice/fixture.h"
#include "platform/pipes/named_pipe.h"
#include "platform/security/security_descriptor.h"
#include "platform/session/console_session.h"

namespace tarnwick::host {
namespace {

// Drives phoneSetupManager through handle, the single entry point for every pairing action, with
// the caller's account as its last argument. A pairing runs from start through status polls to
// finish, which hands an enrollment request to a background task; the fixture's replies and the
// enroll callback decide how each step ends. The pairing is kept in phone-setup.json, so it
// outlasts the manager object and belongs to the account that started it. The last test sends the
// same actions through the control pipe from two real accounts.
const std::string kSetupToken = "tws_" + std::string(43, 'S');
const std::string kPollToken = "twp_" + std::string(43, 'P');
const std::string kInviteToken = "twi_" + std::string(43, 'I');
const std::string kEnrollmentToken = "twe_" + std::string(43, 'N');
// The last number is a local user id, here 1000; the pipe test below meets the same form for user
// 65534.
const std::string kOwner = "S-1-22-1-1000";

// A square of n rows with n cells each, every cell holding the same character.
std::vector<std::string> qr(std::size_t n, char fill = '0') { return std::vector<std::string>(n, std::string(n, fill)); }

class PhoneSetupTest : public ::testing::Test {
 protected:
  // The clock is set before anything else because expiry is judged against it. The replies
  // describe a pairing that goes well; a test replaces the one it wants to go wrong.
  void SetUp() override {
    clock_.setNow(std::chrono::system_clock::time_point{} + std::chrono::milliseconds(kNow));
    service_.reply("POST", "/api/host-pairing/start", webservice::Reply::json(200, startReply().dump()));
    service_.reply("POST", "/api/host-pairing/cancel", webservice::Reply::json(200, "{}"));
    service_.reply("POST", "/api/host-pairing/poll", webservice::Reply::json(200, R"({"phase":"pending","groupName":"Front desk"})"));
    service_.reply("POST", "/api/host-pairing/finish",
                   webservice::Reply::json(200, R"({"code":")" + kEnrollmentToken + R"(","siteName":"Reception PC","pcName":"DESK-1"})"));
  }
  // A reply that passes every check, expiring 600000 ms (ten minutes) after kNow. Tests of bad
  // replies change one field of it, so a refusal can be traced to that field.
  base::Json startReply() const {
    base::Json j = base::Json::object();
    j["phoneUrl"] = service_.origin() + "/host-approve.html#" + kSetupToken;
    j["pollToken"] = kPollToken;
    j["pairCode"] = "0A1B2-C3D4E";
    j["pcName"] = "DESK-1";
    j["expiresAt"] = kNow + 600000;
    j["qr"] = qr(21);
    return j;
  }
  // The callbacks hold a pointer to this fixture, so a manager built from them must be gone before
  // the fixture is. Tests keep theirs as locals, and the pipe test replaces its own at the end.
  PhoneSetupDeps deps() {
    PhoneSetupDeps d;
    d.clock = &clock_;
    d.server = service_.origin();
    d.client.caFile = service_.caFile().string();
    d.enroll = [this](const std::string& path) -> Result<> {
      // Copied during the call, since the request file is removed once enrollment is over. A
      // failing attempt is recorded too.
      enrollRequests_.push_back(system_.readFile(path));
      if (!enrollSucceeds_) return fail("enrollment failed");
      enrolled_ = true;
      return {};
    };
    d.enrolled = [this] { return enrolled_.load(); };
    d.hostName = []() -> Result<std::string> { return std::string("DESK-1"); };
    return d;
  }
  std::filesystem::path file(const char* name) const { return system_.settings() / name; }
  // Folds success and failure into one string, so a single comparison checks the phase or, after
  // "failed: ", the exact error.
  static std::string phase(const Result<base::Json>& r) { return r ? r->value("phase", std::string()) : "failed: " + r.error().message; }

  // Milliseconds since the epoch, the same unit as expiresAt.
  static constexpr std::int64_t kNow = 1800000000000;
  testing::TempSystem system_;
  webservice::Fixture service_;
  base::FakeClock clock_;
  // Filled by the background enrollment and not locked: read it only after
  // waitUntilSettledForTesting.
  std::vector<std::string> enrollRequests_;
  // Atomic because the background enrollment sets it while the manager may ask for it on another
  // thread.
  std::atomic<bool> enrolled_{false};
  bool enrollSucceeds_ = true;
};

TEST_F(PhoneSetupTest, StartSavesThePairingAndShowsItWithoutItsSecrets) {
  phoneSetupManager m(deps());
  auto r = m.handle("host-pair-start", "", "", false, kOwner);
  ASSERT_EQ(phase(r), "pending");
  EXPECT_EQ((*r)["message"], "Scan the QR code with your phone and approve this computer.");
  EXPECT_EQ((*r)["pairCode"], "0A1B2-C3D4E");
  // The poll token and the owner stay in the saved file; the caller gets what it needs to show the
  // code.
  EXPECT_FALSE(r->contains("pollToken"));
  EXPECT_FALSE(r->contains("owner"));
  // The service learns the computer's name and nothing about the local account.
  EXPECT_EQ(base::Json::parse(service_.requestsTo("/api/host-pairing/start")[0].body), base::Json({{"pcName", "DESK-1"}}));
  auto saved = base::Json::parse(system_.readFile(file("phone-setup.json")));
  // The parsed object keeps the order of the file, so this pins the owner as the first key
  // written.
  EXPECT_EQ(saved.begin().key(), "owner");
  EXPECT_EQ(saved["owner"], kOwner);
  struct stat st{};
  ASSERT_EQ(::stat(file("phone-setup.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A second start keeps the same pairing.
  EXPECT_EQ(phase(m.handle("host-pair-start", "", "", false, kOwner)), "pending");
  // The second start was answered from the saved pairing. A new request would have made the code
  // already on screen useless.
  EXPECT_EQ(service_.requestsTo("/api/host-pairing/start").size(), 1u);
  auto status = m.handle("host-pair-status", "", "", false, kOwner);
  EXPECT_EQ(phase(status), "pending");
  // The group name is not in the start reply; it comes from the poll that status makes.
  EXPECT_EQ((*status)["groupName"], "Front desk");
}

// Each reply breaks a single rule: expiry, the address and its parts, the matrix, the pair code,
// the poll token or the name. All get the same message, and no file may be left behind, or the
// next start would pick up a bad pairing.
TEST_F(PhoneSetupTest, AStartReplyThatIsNotAValidPairingIsRefusedAndNothingSaved) {
  auto with = [&](const char* key, base::Json value) {
    auto j = startReply();
    j[key] = std::move(value);
    return j;
  };
  auto rows = qr(21);
  // One row is a cell short, so the matrix is no longer square.
  rows[3] = std::string(20, '0');
  auto twos = qr(21);
  // A cell may only be 0 or 1.
  twos[0][0] = '2';
  // One millisecond past the limit of 960000. The next case expires exactly now, which already
  // counts as expired.
  base::Json replies[] = {with("expiresAt", kNow + 960001),
                          with("expiresAt", kNow),
                          with("phoneUrl", "https://elsewhere.example/host-approve.html#" + kSetupToken),
                          with("phoneUrl", service_.origin() + "/host-approve.html?x=1#" + kSetupToken),
                          with("phoneUrl", service_.origin() + "/approve.html#" + kSetupToken),
                          with("phoneUrl", service_.origin() + "/host-approve.html#" + kInviteToken),
                          with("qr", qr(23)),
                          with("qr", rows),
                          with("qr", twos),
                          with("pairCode", "0a1b2-c3d4e"),
                          with("pollToken", kSetupToken),
                          with("pcName", "")};
  for (const auto& reply : replies) {
    service_.reply("POST", "/api/host-pairing/start", webservice::Reply::json(200, reply.dump()));
    // A new manager for each reply, so nothing held in memory from the case before can answer.
    phoneSetupManager m(deps());
    EXPECT_EQ(phase(m.handle("host-pair-start", "", "", false, kOwner)), "failed: invalid approval request from server") << reply.dump();
    EXPECT_FALSE(std::filesystem::exists(file("phone-setup.json")));
  }
  // 960 s ahead and a 25-row matrix are still fine.
  auto edge = with("expiresAt", kNow + 960000);
  // 25 is the next QR size after 21, as sizes grow by 4; that is why 23 was refused above.
  edge["qr"] = qr(25, '1');
  service_.reply("POST", "/api/host-pairing/start", webservice::Reply::json(200, edge.dump()));
  phoneSetupManager m(deps());
  EXPECT_EQ(phase(m.handle("host-pair-start", "", "", false, kOwner)), "pending");
}

// Each call has an argument its action doesn't take or one beyond its limit: no owner, a name on
// start, a set flag on status, 101 characters of name, 513 of invitation. The last call is well
// formed and reports "idle", as nothing has been started.
TEST_F(PhoneSetupTest, RequestsAreTestedBeforeAnythingElse) {
  phoneSetupManager m(deps());
  EXPECT_EQ(phase(m.handle("host-pair-start", "", "", false, "")), "failed: invalid setup request");
  EXPECT_EQ(phase(m.handle("host-pair-start", "x", "", false, kOwner)), "failed: invalid setup request");
  EXPECT_EQ(phase(m.handle("host-pair-status", "", "", true, kOwner)), "failed: invalid setup request");
  EXPECT_EQ(phase(m.handle("host-pair-finish", std::string(101, 'a'), "", false, kOwner)), "failed: invalid setup request");
  EXPECT_EQ(phase(m.handle("host-pair-invitation", "", std::string(513, 'a'), false, kOwner)), "failed: invalid setup request");
  EXPECT_EQ(phase(m.handle("host-pair-status", "", "", false, kOwner)), "idle");
}

TEST_F(PhoneSetupTest, FinishSendsTheTrimmedNameAndEnrollsInTheBackground) {
  phoneSetupManager m(deps());
  ASSERT_EQ(phase(m.handle("host-pair-start", "", "", false, kOwner)), "pending");
  // Empty, blank and multi-line names get a message the user can act on, unlike the malformed
  // requests of the test before.
  for (const std::string bad : {"", "   ", "Front\ndesk"}) {
    EXPECT_EQ(phase(m.handle("host-pair-finish", bad, "", false, kOwner)), "failed: enter a computer name of 1 to 100 characters");
  }
  // The service must echo the trimmed name.
  EXPECT_EQ(phase(m.handle("host-pair-finish", "  Reception  ", "", false, kOwner)), "failed: invalid enrollment approval");
  // The fixture echoes "Reception PC" each time, so the name before, trimmed to "Reception", did
  // not match. That refusal left the pairing in place, and this finish can still go through.
  auto r = m.handle("host-pair-finish", "  Reception PC ", "", false, kOwner);
  ASSERT_EQ(phase(r), "finishing");
  EXPECT_EQ((*r)["message"], "Finishing this computer's registration\u2026");
  EXPECT_EQ(base::Json::parse(service_.requestsTo("/api/host-pairing/finish").back().body)["pcName"], "Reception PC");
  // "finishing" is returned before the enrollment has run; its request and its outcome are there
  // to read only after this wait.
  ASSERT_TRUE(m.waitUntilSettledForTesting(std::chrono::seconds(10)));
  ASSERT_EQ(enrollRequests_.size(), 1u);
  // The code is the enrollment token from the finish reply, not the poll or setup token.
  EXPECT_EQ(base::Json::parse(enrollRequests_[0]),
            base::Json::parse(R"({"server":")" + service_.origin() + R"(","code":")" + kEnrollmentToken + R"(","siteName":"Reception PC","pcName":"DESK-1"})"));
  // Both files hold tokens, and both are gone once the computer is enrolled.
  EXPECT_FALSE(std::filesystem::exists(file("phone-enrollment-request.json")));
  EXPECT_FALSE(std::filesystem::exists(file("phone-setup.json")));
  EXPECT_EQ(phase(m.handle("host-pair-status", "", "", false, kOwner)), "complete");
}

TEST_F(PhoneSetupTest, AFailedEnrollmentKeepsTheApprovalForARetry) {
  enrollSucceeds_ = false;
  phoneSetupManager m(deps());
  ASSERT_EQ(phase(m.handle("host-pair-start", "", "", false, kOwner)), "pending");
  ASSERT_EQ(phase(m.handle("host-pair-finish", "Reception PC", "", false, kOwner)), "finishing");
  ASSERT_TRUE(m.waitUntilSettledForTesting(std::chrono::seconds(10)));
  // A start now returns the approval that is still held instead of asking for a new one, along
  // with the name already chosen, so the user need not type it again.
  auto again = m.handle("host-pair-start", "", "", false, kOwner);
  EXPECT_EQ(phase(again), "retry");
  EXPECT_EQ((*again)["message"], "Registration did not finish. Check the connection, then retry Finish.");
  EXPECT_EQ((*again)["friendlyName"], "Reception PC");
  // Once the approval has been turned into an enrollment, it can't be cancelled; the way on is
  // another finish.
  EXPECT_EQ(phase(m.handle("host-pair-cancel", "", "", false, kOwner)), "failed: enrollment is already finishing; retry Finish");
  service_.reply("POST", "/api/host-pairing/poll", webservice::Reply::json(200, R"({"phase":"finishing"})"));
  // The service says "finishing", but no enrollment is running here, so the caller is told to
  // retry instead of being left to wait.
  EXPECT_EQ(phase(m.handle("host-pair-status", "", "", false, kOwner)), "retry");
  enrollSucceeds_ = true;
  ASSERT_EQ(phase(m.handle("host-pair-finish", "Reception PC", "", false, kOwner)), "finishing");
  ASSERT_TRUE(m.waitUntilSettledForTesting(std::chrono::seconds(10)));
  EXPECT_EQ(phase(m.handle("host-pair-status", "", "", false, kOwner)), "complete");
}

TEST_F(PhoneSetupTest, ARevokedApprovalEndsThePairing) {
  phoneSetupManager m(deps());
  ASSERT_EQ(phase(m.handle("host-pair-start", "", "", false, kOwner)), "pending");
  // 410 is the one error in this test that ends the pairing. The file goes, the service is sent a
  // cancel, and the reply is a normal "idle" with a message, not a failure.
  service_.reply("POST", "/api/host-pairing/poll", webservice::Reply::json(410, "{}"));
  auto r = m.handle("host-pair-status", "", "", false, kOwner);
  EXPECT_EQ(phase(r), "idle");
  EXPECT_EQ((*r)["message"], "Approval expired or was revoked. Start a new request.");
  EXPECT_FALSE(r->contains("pairCode"));
  EXPECT_EQ(service_.requestsTo("/api/host-pairing/cancel").size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(file("phone-setup.json")));
  // Another failure leaves the pairing as it was.
  ASSERT_EQ(phase(m.handle("host-pair-start", "", "", false, kOwner)), "pending");
  service_.reply("POST", "/api/host-pairing/poll", webservice::Reply::json(500, "{}"));
  EXPECT_EQ(phase(m.handle("host-pair-status", "", "", false, kOwner)), "failed: Support service returned HTTP 500");
  // A phase the manager does not know is an error as well, and like the 500 it does not touch the
  // pairing.
  service_.reply("POST", "/api/host-pairing/poll", webservice::Reply::json(200, R"({"phase":"done"})"));
  EXPECT_EQ(phase(m.handle("host-pair-status", "", "", false, kOwner)), "failed: invalid approval status");
  // The cancel still finds a pairing to end, which shows that the two failures kept it.
  auto cancelled = m.handle("host-pair-cancel", "", "", false, kOwner);
  EXPECT_EQ(phase(cancelled), "idle");
  EXPECT_EQ((*cancelled)["message"], "Setup cancelled. No computer was added.");
}

TEST_F(PhoneSetupTest, TheSavedPairingOutlivesTheServiceUntilItExpires) {
  {
    // The scope destroys this manager, so the next one can know the pairing only from the saved
    // file.
    phoneSetupManager m(deps());
    ASSERT_EQ(phase(m.handle("host-pair-start", "", "", false, kOwner)), "pending");
  }
  {
    phoneSetupManager m(deps());
    EXPECT_EQ(phase(m.handle("host-pair-status", "", "", false, kOwner)), "pending");
    // Even asking for the status is refused to an account other than the owner.
    EXPECT_EQ(phase(m.handle("host-pair-status", "", "", false, "S-1-22-1-2000")), "failed: another local user is completing Host setup");
  }
  // Lands exactly on expiresAt, and that moment already counts as expired: the next status drops
  // the file and says "idle".
  clock_.advance(std::chrono::milliseconds(600000));
  {
    phoneSetupManager m(deps());
    EXPECT_EQ(phase(m.handle("host-pair-status", "", "", false, kOwner)), "idle");
    EXPECT_FALSE(std::filesystem::exists(file("phone-setup.json")));
  }
  // Here "qr" is a string where a list belongs. An unreadable pairing is reported and its file
  // kept, unlike an expired one, which is removed.
  system_.writeFile(file("phone-setup.json"), R"({"owner":"x","qr":"not a list"})");
  phoneSetupManager m(deps());
  EXPECT_EQ(phase(m.handle("host-pair-status", "", "", false, kOwner)), "failed: saved setup is invalid; contact your support administrator");
  EXPECT_TRUE(std::filesystem::exists(file("phone-setup.json")));
}

// The outcome is either the bare code or the error text. A link with the wrong host, page, query
// or user part gets the first message; the "valid" one means that the code itself has the wrong
// prefix or length.
TEST(PhoneInvitation, CodesAndLinksOfTheServiceOnly) {
  const std::string origin = "https://service.example";
  struct Case {
    std::string text;
    std::string outcome;
  } cases[] = {
      {"  " + kInviteToken + "\n", kInviteToken},
      {"https://service.example/install.html#" + kInviteToken, kInviteToken},
      {"https://elsewhere.example/install.html#" + kInviteToken, "use a Tarnwick invitation code or link"},
      {"https://service.example/install.html?a=b#" + kInviteToken, "use a Tarnwick invitation code or link"},
      {"https://service.example/other.html#" + kInviteToken, "use a Tarnwick invitation code or link"},
      {"https://user@service.example/install.html#" + kInviteToken, "use a Tarnwick invitation code or link"},
      {"https://service.example/install.html#" + kSetupToken, "use a valid Tarnwick invitation code or link"},
      {"twi_short", "use a valid Tarnwick invitation code or link"},
  };
  for (const auto& c : cases) {
    auto r = parsePhoneInvitation(c.text, origin);
    // Both outcomes are strings, so one comparison covers success and failure.
    EXPECT_EQ(r ? *r : r.error().message, c.outcome) << c.text;
  }
}

TEST(PhoneNames, ValidNames) {
  std::string hundred;
  // Two bytes but one character each, so 100 of them make 200 bytes and still pass. One more
  // letter makes 101 characters and fails: the limit counts characters.
  for (int i = 0; i < 100; ++i) hundred += "\xc3\xa9";
  EXPECT_TRUE(validPhoneName(hundred));
  EXPECT_FALSE(validPhoneName(hundred + "e"));
  EXPECT_FALSE(validPhoneName("tab\there"));
  EXPECT_FALSE(validPhoneName("del\x7f"));
  EXPECT_FALSE(validPhoneName("\xff\xfe"));
  // Outer spaces are no fault here; finish trims them before it sends the name.
  EXPECT_TRUE(validPhoneName(" Desk "));
}

// The pipe names each caller by its own account: a pairing that root started is refused
// to another local user on a real connection of its own.
TEST_F(PhoneSetupTest, AnotherLocalAccountCannotDriveThePairing) {
  static constexpr std::string_view kPipe = "\\\\.\\pipe\\TarnwickHostUpdates";
  ASSERT_TRUE(protectDirectory(dataDir()));
  // The pipe server reaches the pairing through this process-wide setting, which takes ownership
  // of the manager.
  setPhonePairing(std::make_unique<phoneSetupManager>(deps()));
  AgentState state;
  base::FakeClock pipeClock;
  // Declared after the state and clock it refers to, so that on an early return it is stopped and
  // joined before they go.
  std::jthread server([&](std::stop_token stop) { (void)serveUpdateApprovalsAt(stop, kPipe, state, pipeClock); });
  // The server needs a moment to create its pipe; trying to connect until it works is the sign
  // that it is up.
  ASSERT_TRUE(testing::waitUntil([] { return bool(platform::pipes::connectPipe(kPipe, std::chrono::milliseconds(100))); }));
  // Sends one request on a connection of its own, made as this process's account, and gives back
  // the reply or an empty string. The deadline keeps a silent server from hanging the test.
  auto exchange = [&](const std::string& request) {
    auto conn = platform::pipes::connectPipe(kPipe);
    EXPECT_TRUE(conn);
    if (!conn) return std::string();
    conn->setDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(20));
    EXPECT_TRUE(conn->writeAll(request));
    return conn->readAll(8192).value_or("");
  };
  ASSERT_NE(exchange("{\"action\":\"host-pair-start\"}\n").find("\"phase\":\"pending\""), std::string::npos);
  // The owner is the account the pipe saw on the connection; the request itself names none.
  EXPECT_EQ(base::Json::parse(system_.readFile(file("phone-setup.json")))["owner"], platform::security::sidForUser(::geteuid()));

  ::chmod(system_.root().c_str(), 0755);
  ::chmod(system_.runtime().c_str(), 0755);
  auto socket = platform::pipes::socketPathFor(kPipe).value();
  platform::session::FakeSessionsConfig config;
  // Puts user 65534 in a session, as the pipe would otherwise turn the account away before the
  // owner check is reached.
  config.loggedIn = {65534};
  platform::session::ScopedSessionsForTesting sessions(config);
  // Sends the request from a child process running as user 65534 and tells the outcome by exit
  // code: 0 for the phase "rejected", 1 for another phase, 6 for a reply without one. 3, 4 and 5
  // mean that changing the account, connecting or sending failed, and 100 that the child did not
  // exit normally.
  auto askAsNobody = [&](const char* request) {
    // Filled in before the fork, so the child need not build it. The zeroed structure and the "-
    // 1" below keep the path terminated.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof(addr.sun_path) - 1);
    pid_t child = ::fork();
    // The groups are given up before the user id, because after setuid the child would no longer
    // have the right to change them.
    if (child == 0) {
      // System calls only: this process has other threads.
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) ::_exit(4);
      auto length = static_cast<ssize_t>(std::strlen(request));
      if (::send(fd, request, static_cast<std::size_t>(length), MSG_NOSIGNAL) != length) ::_exit(5);
      char reply[8192];
      std::size_t total = 0;
      // A reply may come in pieces, so this reads until the server closes the connection or the
      // buffer is full, keeping one byte for the terminator.
      for (ssize_t n; total < sizeof(reply) - 1 && (n = ::read(fd, reply + total, sizeof(reply) - 1 - total)) > 0;) total += static_cast<std::size_t>(n);
      reply[total] = '\0';
      ::_exit(std::strstr(reply, "\"phase\":\"rejected\"") != nullptr ? 0 : std::strstr(reply, "\"phase\"") != nullptr ? 1 : 6);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
  };
  // Covers looking, starting, cancelling and finishing: each must be rejected, or the other
  // account could take over or end root's pairing.
  for (const char* request : {"{\"action\":\"host-pair-status\"}\n", "{\"action\":\"host-pair-start\"}\n", "{\"action\":\"host-pair-cancel\"}\n",
                              "{\"action\":\"host-pair-finish\",\"name\":\"Mine\"}\n"}) {
    EXPECT_EQ(askAsNobody(request), 0) << request;
  }
  // The pairing is untouched and still root's.
  EXPECT_EQ(service_.requestsTo("/api/host-pairing/cancel").size(), 0u);
  // No cancel or finish reached the service either, so the rejection came before any request was
  // sent on.
  EXPECT_EQ(service_.requestsTo("/api/host-pairing/finish").size(), 0u);
  ASSERT_NE(exchange("{\"action\":\"host-pair-status\"}\n").find("\"phase\":\"pending\""), std::string::npos);
  // Once root has cancelled, the other account may start its own.
  ASSERT_NE(exchange("{\"action\":\"host-pair-cancel\"}\n").find("\"phase\":\"idle\""), std::string::npos);
  // 1 is the wanted result here: a phase came back and it was not "rejected".
  EXPECT_EQ(askAsNobody("{\"action\":\"host-pair-start\"}\n"), 1);
  EXPECT_EQ(base::Json::parse(system_.readFile(file("phone-setup.json")))["owner"], "S-1-22-1-65534");
  // The server has to end before the manager is replaced, so that no request is still using it.
  server.request_stop();
  server.join();
  // Frees the manager, whose callbacks point into this fixture, and leaves a plain PhonePairing
  // for whatever runs next in the process.
  setPhonePairing(std::make_unique<PhonePairing>());
}

}  // namespace
}  // namespace tarnwick::host
