/*
 * Proves that the shipped build ignores the environment overrides that the test build obeys.
 * Settings are compared directly first; then both built programs are run against the same fixture,
 * the test build serving as the control that shows the override would have worked. Runs of the
 * shipped program that might go online happen in a network namespace with a recording listener.
 */
#include <fstream>

#include "platform/process/child_process.h"
#include "updater/settings.h"
#include "updater/stage_cache.h"
#include "updater/tests/test_support.h"
#include "tarnwick_test_paths.h"

namespace tarnwick::updater::testing {
namespace {

class UpdaterBuildSettingsTest : public UpdaterTest {
 protected:
  // Runs a build of the program in a network namespace of its own whose loopback carries
  // one listener on the test origin's route, so nothing can leave the machine whatever
  // origin the program uses. Gives the program's output and whether it connected.
  std::pair<std::string, bool> checkInOwnNetwork(const std::string& program) {
    // The listener creates this file at its first connection. Old marks are removed because one
    // test may call this twice, and the first run's mark would count for the second.
    auto seen = root_ / "connections";
    std::filesystem::remove(seen);
    std::filesystem::remove(seen.string() + ".ready");
    std::string listener =
        "import socket,sys\n"
        "s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(('127.0.0.1', int(sys.argv[1]))); s.listen(4)\n"
        "open(sys.argv[2] + '.ready', 'w').close()\n"
        "while True:\n"
        "  c, _ = s.accept(); open(sys.argv[2], 'a').write('connected\\n'); c.close()\n";
    std::ofstream(root_ / "listener.py") << listener;
    // "$1" is the program, "$2" the port, "$3" the listener and "$4" the mark; "sh" fills $0. The
    // loop gives the listener up to 200 x 0.05 = 10 seconds to be ready, so an early check is not
    // mistaken for one that never connected.
    std::string script =
        "ip link set lo up || exit 90\n"
        "python3 \"$3\" \"$2\" \"$4\" & listener=$!\n"
        "for i in $(seq 1 200); do [ -e \"$4.ready\" ] && break; sleep 0.05; done\n"
        "\"$1\" check host; code=$?\n"
        "kill $listener\n"
        "exit $code\n";
    auto r = platform::process::runProcess("/usr/bin/unshare", {"-n", "/bin/sh", "-c", script, "sh", program, std::to_string(service_->port()),
                                                                (root_ / "listener.py").string(), seen.string()});
    EXPECT_TRUE(r);
    if (!r) return {};
    EXPECT_NE(r->exitCode, 90) << "no loopback in the namespace";
    return {r->standardOutput, std::filesystem::exists(seen)};
  }
};

TEST_F(UpdaterBuildSettingsTest, TheShippedSettingsIgnoreEveryOverride) {
  // SetUp has set every variable that the test build honours.
  Settings s = installedSettings();
  EXPECT_EQ(s.serviceOrigin, TARNWICK_UPDATE_ORIGIN);
  EXPECT_EQ(s.verificationKey, TARNWICK_UPDATE_PUBLIC_KEY);
  EXPECT_EQ(s.codeSigningIdentity, TARNWICK_CODE_SIGNING_IDENTITY);
  auto built = platform::signing::installedTrustStore();
  EXPECT_EQ(s.trust.signers.size(), built.signers.size());
  EXPECT_EQ(s.trust.timestampers.size(), built.timestampers.size());
  // When the built trust store does not know the test identity, the settings must not know it
  // either.
  EXPECT_EQ(s.trust.signer(kIdentity), built.signer(kIdentity) ? s.trust.signer(kIdentity) : nullptr);
  EXPECT_EQ(s.caFile, "");
  EXPECT_EQ(s.connectToForTesting, "");
  EXPECT_TRUE(s.serviceOrigin.starts_with("https://"));
}

TEST_F(UpdaterBuildSettingsTest, TheShippedProgramTakesNoOriginFromTheEnvironment) {
  publish("host", 214);
  // The listener closes at once, so the check itself cannot succeed; only the connection matters.
  auto [testOut, testConnected] = checkInOwnNetwork(std::getenv("TARNWICK_UPDATE_PROGRAM"));
  EXPECT_TRUE(testConnected) << "the test build follows the overridden origin: " << testOut;
  auto [out, connected] = checkInOwnNetwork(TARNWICK_SHIPPED_UPDATE_PROGRAM);
  EXPECT_FALSE(connected) << out;
  EXPECT_EQ(out, R"({"message":"could not securely check for updates","phase":"error"})" "\n");
}

TEST_F(UpdaterBuildSettingsTest, TheShippedProgramInstallsNothingSignedByAnOverriddenKey) {
  publish("host", 214);
  auto staged = Stage(*ctx_, "host");
  ASSERT_TRUE(staged) << staged.error();
  std::string stage = Result("ready", staged->folder, staged->manifest);
  // The path is taken from the result line, so the program gets the stage in the form it prints.
  auto folder = base::parseStrict(stage).value()["stage"].get<std::string>();
  auto shipped = platform::process::runProcess(TARNWICK_SHIPPED_UPDATE_PROGRAM, {"apply", "host", folder, "", "0"});
  ASSERT_TRUE(shipped);
  EXPECT_EQ(shipped->standardOutput, R"({"message":"update signature verification failed","phase":"error"})" "\n");
  EXPECT_FALSE(std::filesystem::exists(installerLog()));
  // The same stage installs with the test build, so the refusal above came from the key and not
  // from a broken stage.
  auto testing = platform::process::runProcess(std::getenv("TARNWICK_UPDATE_PROGRAM"), {"apply", "host", folder, "", "0"});
  ASSERT_TRUE(testing);
  EXPECT_EQ(testing->standardOutput, "");
  EXPECT_TRUE(std::filesystem::exists(installerLog()));
}

TEST_F(UpdaterBuildSettingsTest, NeitherBuildWritesTlsSecretsWhereTheEnvironmentSays) {
  publish("host", 214);
  const auto keys = root_ / "tls-keys.log";
  ::setenv("SSLKEYLOGFILE", keys.c_str(), 1);
  // The test build talks TLS with the test service, the shipped one tries its own origin.
  auto testing = platform::process::runProcess(std::getenv("TARNWICK_UPDATE_PROGRAM"), {"check", "host"});
  auto [out, connected] = checkInOwnNetwork(TARNWICK_SHIPPED_UPDATE_PROGRAM);
  ::unsetenv("SSLKEYLOGFILE");
  // Asserted only after the variable is unset, since a failing ASSERT returns at once and would
  // leave it set for later tests.
  ASSERT_TRUE(testing);
  // Finding the release shows that a TLS exchange really took place; without one, a missing key
  // log would prove nothing.
  EXPECT_NE(testing->standardOutput.find(R"("phase":"available")"), std::string::npos) << testing->standardOutput << testing->standardError;
  EXPECT_FALSE(connected) << out;
  EXPECT_FALSE(std::filesystem::exists(keys));
}

}  // namespace
}  // namespace tarnwick::updater::testing
