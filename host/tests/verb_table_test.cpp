/*
 * Checks the agent's command line from two sides. Some tests call the verb table in this process
 * with replaced platform hooks, while others start the built agent and compare its exit code and
 * both output streams exactly. The tests that start the agent create a TempSystem first, because
 * the child takes its system root from the environment. Two of them switch the child to uid 65534
 * with setpriv, so they need to run as root.
 */
#include "host/verb_table.h"

#include <filesystem>
#include <sstream>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/agent_state.h"
#include "host/host_control_request.h"
#include "host/tests/test_env.h"
#include "platform/fs/file_info.h"
#include "platform/process/child_process.h"

namespace tarnwick::host {
namespace {

struct Run {
  int code;
  std::string out, err;
};

// Runs one command line on a fresh verb table, with strings in place of the three standard
// streams. The hooks are taken by value and moved into the table, so a caller can pass the same
// set again for its next case.
Run dispatch(std::vector<std::string> args, std::string input = {}, PlatformHooks hooks = defaultPlatformHooks()) {
  VerbTable table;
  addHostControlVerbs(table, std::move(hooks));
  std::istringstream in(input);
  std::ostringstream out, err;
  int code = table.dispatch(args, in, out, err);
  return Run{code, out.str(), err.str()};
}

TEST(AgentCommandLine, TheProgramPrintsUsageVersionAndUnknownCommand) {
  testing::TempSystem system;
  // No arguments is a usage error with code 2, while an unknown verb gives 1. Verbs are matched by
  // case, so "Version" is unknown, yet "version" ignores an extra argument. The hydrate verb is
  // known only with exactly one operand: with two it is an unknown command, with one that cannot
  // be used it fails without a word.
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* out;
    const char* err;
  } cases[] = {
      {{}, 2, "", "Use enroll, service, install, uninstall, or version\n"},
      {{"version", "extra"}, 0, "0.3.48\n", ""},
      {{"Version"}, 1, "", "unknown command\n"},
      {{"--dunmere-hydrate-set", "a", "b"}, 1, "", "unknown command\n"},
      {{"--dunmere-hydrate-set", "a"}, 1, "", ""},
      {{"finish-service-update"}, 1, "", "service update completion is not supported on this platform\n"},
      {{"prepare-service-update"}, 1, "", "service update preparation is not supported on this platform\n"},
      {{"dunmere-presence-check"}, 0, "false\n", ""},
      {{"dunmere-serial-check"}, 0, "[]\n", ""},
  };
  for (const auto& c : cases) {
    auto r = platform::process::runProcess(testing::siblingProgram("fathomline-agent"), c.args);
    ASSERT_TRUE(r);
    // The first case has no args[0] to name it by.
    std::string label = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r->exitCode, c.code) << label;
    EXPECT_EQ(r->standardOutput, c.out) << label;
    EXPECT_EQ(r->standardError, c.err) << label;
  }
}

TEST(AgentCommandLine, AnAnswerThatCannotBeWrittenIsAFailure) {
  testing::TempSystem system;
  for (const char* verb : {"version", "dunmere-presence-check"}) {
    // With -c, sh takes the next two arguments as $0 and $1, here the agent and the verb. The exec
    // makes the exit code the agent's own. Writing to /dev/full fails with "no space left", so
    // verbs that otherwise exit with 0 must notice the lost answer.
    auto r = platform::process::runProcess("/bin/sh", {"-c", "exec \"$0\" \"$1\" >/dev/full", testing::siblingProgram("fathomline-agent"), verb});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exitCode, 1) << verb;
    EXPECT_EQ(r->standardError, "cannot write standard output: No space left on device\n") << verb;
  }
}

TEST(AgentCommandLine, ServiceOutsideTheServiceManagerFailsWithThePlatformMessage) {
  testing::TempSystem system;
  auto r = platform::process::runProcess(testing::siblingProgram("fathomline-agent"), {"service"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exitCode, 1);
  EXPECT_EQ(r->standardError, "The service process could not connect to the service controller.\n");
}

TEST(AgentCommandLine, PhoneSetupAcceptsOnlyAValidPairingRequest) {
  PlatformHooks hooks = defaultPlatformHooks();
  std::vector<std::string> seen;
  // The hook notes what reaches it by reference, so the notes survive the copies of the hooks that
  // dispatch() takes.
  hooks.platformPairingRequest = [&](const hostControlRequest& r) -> Result<base::Json> {
    seen.push_back(r.Action + "|" + r.Name);
    return base::Json{{"state", "pending"}};
  };
  // 100 characters but 200 bytes. This name is accepted and one more letter is refused, which
  // shows that the limit counts characters, not bytes.
  std::string name100;
  for (int i = 0; i < 100; ++i) name100 += "\xc3\xa9";  // two bytes each
  // The refused cases each break one rule: an extra argument, an unknown member, another action, a
  // member that does not belong to the action, or a text that is too long. The last is the valid
  // first request padded with more than 2048 spaces, so only its size can be the reason.
  struct Case {
    std::vector<std::string> args;
    std::string input;
    bool accepted;
  } cases[] = {
      {{"phone-setup"}, R"({"action":"host-pair-start"})", true},
      {{"phone-setup"}, R"({"action":"host-pair-finish","name":")" + name100 + R"("})", true},
      {{"phone-setup"}, R"({"action":"host-pair-finish","name":")" + name100 + R"(x"})", false},
      {{"phone-setup", "x"}, R"({"action":"host-pair-start"})", false},
      {{"phone-setup"}, R"({"action":"host-pair-start","extra":1})", false},
      {{"phone-setup"}, R"({"action":"host-pause"})", false},
      {{"phone-setup"}, R"({"action":"host-pair-start","name":"PC"})", false},
      {{"phone-setup"}, R"({"action":"host-pair-start","approve":true})", false},
      {{"phone-setup"}, R"({"action":"host-pair-invitation","approve":true})", true},
      {{"phone-setup"}, R"({"action":"host-pair-invitation","invitation":")" + std::string(513, 'a') + R"("})", false},
      {{"phone-setup"}, R"({"action":"host-pair-start"                                    )" + std::string(2048, ' ') + "}", false},
  };
  for (const auto& c : cases) {
    auto r = dispatch(c.args, c.input, hooks);
    EXPECT_EQ(r.code, c.accepted ? 0 : 1) << c.input.substr(0, 60);
    if (c.accepted) {
      EXPECT_EQ(r.out, "{\"state\":\"pending\"}\n");
    } else {
      EXPECT_EQ(r.err, "invalid phone setup request\n") << c.input.substr(0, 60);
    }
  }
  // Only the three accepted cases got as far as the hook; the others were refused before it.
  EXPECT_EQ(seen.size(), 3u);
}

TEST(AgentCommandLine, HostControlsGoThroughThePlatformHook) {
  // The default hooks refuse host controls, so a platform has to supply its own. Below, the hook
  // receives the verb itself as the action and the extra argument is dropped.
  EXPECT_EQ(dispatch({"host-status"}).err, "Host setup controls are not supported on this platform\n");
  PlatformHooks hooks = defaultPlatformHooks();
  hooks.platformHostControl = [](const std::string& action) -> Result<base::Json> { return base::Json{{"action", action}}; };
  auto r = dispatch({"host-pause", "ignored"}, {}, hooks);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "{\"action\":\"host-pause\"}\n");
}

// The backup engine starts the agent as the console user to make a set in that user's
// cloud folder local; the service account itself is never allowed to.
TEST(AgentCommandLine, HydrateSetRunsTheBackupEngineAsTheConsoleUser) {
  testing::TempSystem system;
  const auto cloud = system.root() / "C" / "Users" / "tech" / "Dropbox";
  const auto set = cloud / "D_2024_01_02-03_04_05";
  std::filesystem::create_directories(set / "Data");
  system.writeFile(set / "Data" / "main.mdb", "database bytes");
  system.writeFile(set / "RegData.ini", "\xEF\xBB\xBF[Reference]\r\nVersion = 4.10.123\r\nSystem=EntraPass Corporate Edition\r\n");
  // The marker makes the Dropbox folder count as a cloud folder. The mode change after it is
  // needed because mkdtemp creates the root with mode 0700, which uid 65534 could not enter.
  ASSERT_TRUE(platform::fs::setReparseMarker(cloud.string(), platform::fs::kTagCloud));
  ::chmod(system.root().c_str(), 0755);
  const std::string setPath = "C:\\Users\\tech\\Dropbox\\D_2024_01_02-03_04_05";
  const std::string agent = testing::siblingProgram("fathomline-agent");

  // The same environment goes to all three runs, so the second differs from the first only in the
  // account it runs under.
  platform::process::ProcessOptions asUser;
  asUser.extraEnvironment = {{"TARNWICK_PROFILE", "C:\\Users\\tech"}};
  auto user = platform::process::runProcess(
      "/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", agent, "--dunmere-hydrate-set", setPath}, asUser);
  ASSERT_TRUE(user);
  EXPECT_EQ(user->exitCode, 0) << user->standardError;
  EXPECT_EQ(user->standardOutput + user->standardError, "");

  // The refusal prints nothing on either stream; the exit code is all the caller gets.
  auto asService = platform::process::runProcess(agent, {"--dunmere-hydrate-set", setPath}, asUser);
  ASSERT_TRUE(asService);
  EXPECT_EQ(asService->exitCode, 1);
  EXPECT_EQ(asService->standardOutput + asService->standardError, "");

  // This path lies beside the marked Dropbox folder, not in it, and the test has created nothing
  // there.
  auto elsewhere = platform::process::runProcess(
      "/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", agent, "--dunmere-hydrate-set", "C:\\Users\\tech\\D_2024_01_02-03_04_05"}, asUser);
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->exitCode, 1);
}

// The agent holds the Host token: a crash of it, wherever it was started, leaves no core
// file, and its memory is closed to other programs of its account. A program without that
// protection, crashed the same way, shows that this computer does write core files.
TEST(AgentProcess, ACrashLeavesNoCoreFileAndItsMemoryIsClosedToItsAccount) {
  testing::TempSystem system;
  // The crashing program has this as its working folder and runs as uid 65534, so the folder is
  // opened to everyone for a core file to be written here.
  const auto folder = system.root() / "started-here";
  std::filesystem::create_directories(folder);
  ::chmod(system.root().c_str(), 0755);
  ::chmod(folder.c_str(), 0777);
  // Started as an ordinary account, waiting on its input; once its memory is closed the
  // kernel gives its process files to SYSTEM. Then it is crashed.
  const std::string script =
      "cd \"$1\" || exit 90\n"
      "ulimit -c unlimited || exit 91\n"
      "rm -f input; mkfifo input && exec 3<>input || exit 92\n"
      "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups \"$2\" $3 <input & pid=$!\n"
      "closed=no\n"
      "for i in $(seq 1 500); do\n"
      "  if [ \"$(readlink /proc/$pid/exe)\" = \"$2\" ]; then\n"
      "    if [ \"$(stat -c %u /proc/$pid/environ)\" = 0 ]; then closed=yes; break; fi\n"
      "    [ -n \"$4\" ] && break\n"
      "  fi\n"
      "  sleep 0.02\n"
      "done\n"
      "kill -SEGV $pid; wait $pid\n"
      "exec 3>&-; rm -f input\n"
      "echo $closed\n";
  // The script holds the pipe open on descriptor 3, so the child waits for input instead of
  // reading its end. It polls until /proc shows that setpriv has become the program, then waits
  // for uid 0 to own the environ file, at most 500 rounds of 0.02 s, or about 10 s. The control
  // stops polling at the first step, since its memory is not expected to close.
  struct Case {
    std::string program, arguments;
    bool protectedProcess;
  } cases[] = {{"/usr/bin/cat", "", false}, {testing::siblingProgram("fathomline-agent"), "phone-setup", true}};
  for (const auto& c : cases) {
    // The control runs first and leaves a core file; without this removal the agent would be
    // blamed for it.
    std::filesystem::remove(folder / "core");
    // "sh" fills $0, so the folder is $1, the program $2, its arguments $3 and the control mark
    // $4. The script leaves $3 unquoted, so an empty one adds no argument.
    auto r = platform::process::runProcess("/bin/sh", {"-c", script, "sh", folder.string(), c.program, c.arguments, c.protectedProcess ? "" : "control"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->standardOutput, c.protectedProcess ? "yes\n" : "no\n") << c.program << r->standardError;
    EXPECT_EQ(std::filesystem::exists(folder / "core"), !c.protectedProcess) << c.program;
  }
}

}  // namespace
}  // namespace tarnwick::host
