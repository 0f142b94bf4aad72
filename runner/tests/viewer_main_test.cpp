// The runner as a real program: exit codes and messages of start-up, and the
// single-instance rules between two real runner processes.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/gui/instance_search.h"
#include "runner/tests/child_process.h"
#include "tarnwick_test_paths.h"

namespace tarnwick::runner {
namespace {

using testing::ChildProcess;
using testing::TempFolder;
using Environment = std::map<std::string, std::optional<std::string>>;

constexpr const char* kFirstFrame = "[ui] first frame drawn";

const std::filesystem::path kRunner = TARNWICK_RUNNER_PATH;
std::filesystem::path binFolder() { return kRunner.parent_path(); }

class RunnerProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir((runtime_.path() + "/xdg").c_str(), 0700);
    base_ = {
        {"TARNWICK_RUNTIME_DIR", runtime_.path()},
        {"XDG_RUNTIME_DIR", runtime_.path() + "/xdg"},
        {"QT_QPA_PLATFORM", "offscreen"},
        {"SET_FOREGROUND_WINDOW", std::nullopt},
        {"TARNWICK_CORE_HANDLES_COMMAND_LINE", std::nullopt},
        {"TARNWICK_CORE_RETURN_ARGS", std::nullopt},
        {"TARNWICK_CORE_DISABLE_INSTALLATION", std::nullopt},
        {"TARNWICK_CORE_APP_NAME", std::nullopt},
        {"TARNWICK_CORE_APP_NAME_FAILS", std::nullopt},
    };
  }

  std::unique_ptr<ChildProcess> run(const std::vector<std::string>& arguments, const Environment& extra = {},
                                    const std::filesystem::path& program = kRunner) {
    Environment env = base_;
    for (const auto& [k, v] : extra) env[k] = v;
    auto child = ChildProcess::start(program.string(), arguments, env);
    EXPECT_NE(child, nullptr);
    return child;
  }

  // A running first instance with its window up.
  std::unique_ptr<ChildProcess> startFirst(const std::vector<std::string>& arguments = {}, const Environment& extra = {}) {
    auto first = run(arguments, extra);
    EXPECT_TRUE(first->waitForError(kFirstFrame)) << first->errors();
    return first;
  }

  // A copy of the program and its engine libraries in a folder of its own, with the
  // given core library (or none) beside it.
  std::filesystem::path programCopy(const std::string& name, const std::optional<std::filesystem::path>& coreLibrary) {
    std::filesystem::path folder = std::filesystem::path(runtime_.path()) / name;
    std::filesystem::create_directories(folder);
    for (const char* file : {"libuiengine.so", "libtarnwick_platform_gui.so"}) std::filesystem::copy_file(binFolder() / file, folder / file);
    std::filesystem::copy_file(kRunner, folder / kRunner.filename());
    if (coreLibrary) std::filesystem::copy_file(*coreLibrary, folder / "libcorvexa.so");
    return folder / kRunner.filename();
  }

  TempFolder runtime_;
  Environment base_;
};

TEST_F(RunnerProcessTest, StartUpFailuresAndTheCoreTakingTheCommandLine) {
  const std::filesystem::path variants = binFolder() / "testdata" / "corvexa";
  struct Case {
    std::string name;
    std::optional<std::filesystem::path> core;
    Environment env;
    int code;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"no-library", std::nullopt, {}, 1, "Failed to load libcorvexa.so.\n"},
      {"no-main-args", variants / "without_main_args" / "libcorvexa.so", {}, 1, "Failed to get corvexa_core_main.\n"},
      {"no-free-args", variants / "without_free_args" / "libcorvexa.so", {}, 1, "Failed to get free_c_args.\n"},
      {"core-handled", binFolder() / "libcorvexa.so", {{"TARNWICK_CORE_HANDLES_COMMAND_LINE", "1"}}, 0, ""},
      // No data/app.so beside the copy: the window cannot be created.
      {"no-ui-module", binFolder() / "libcorvexa.so", {}, 1, ""},
  };
  for (const auto& c : cases) {
    auto child = run({"--service"}, c.env, programCopy(c.name, c.core));
    EXPECT_EQ(child->waitForExit(), c.code) << c.name << ": " << child->errors();
    EXPECT_EQ(child->output(), c.output) << c.name;
    EXPECT_EQ(child->errors().find(kFirstFrame), std::string::npos) << c.name << " opened a window";
  }
}

TEST_F(RunnerProcessTest, WithoutOptionalExportsTheDefaultNameIsUsed) {
  auto program = programCopy("minimal", binFolder() / "testdata/corvexa/without_optional_exports/libcorvexa.so");
  std::filesystem::create_directory_symlink(binFolder() / "data", program.parent_path() / "data");
  auto first = run({}, {}, program);
  ASSERT_TRUE(first->waitForError(kFirstFrame)) << first->errors();
  // The name query failing also falls back to "Corvexa": the two meet.
  auto second = run({}, {{"TARNWICK_CORE_APP_NAME_FAILS", "1"}});
  EXPECT_EQ(second->waitForExit(), 1);
}

TEST_F(RunnerProcessTest, EntryArgumentsAreTheProcessArgumentsThenTheCoreStrings) {
  struct Case {
    std::vector<std::string> arguments;
    Environment env;
    std::string entry;
  };
  const std::vector<Case> cases = {
      {{"--cm", " two words "}, {{"TARNWICK_CORE_RETURN_ARGS", "--from-core\nlast"}}, "--cm  two words  --from-core last"},
      {{"--install", "x", "--install"}, {{"TARNWICK_CORE_DISABLE_INSTALLATION", "1"}}, "x"},
      {{}, {}, ""},
  };
  for (const auto& c : cases) {
    auto child = run(c.arguments, c.env);
    EXPECT_TRUE(child->waitForError("[ui] entry: " + c.entry + "\n")) << child->errors();
  }
}

TEST_F(RunnerProcessTest, NoArgumentsRaiseTheRunningInstance) {
  auto first = startFirst();
  auto second = run({});
  EXPECT_EQ(second->waitForExit(), 1);
  EXPECT_EQ(second->errors().find(kFirstFrame), std::string::npos);
  EXPECT_TRUE(first->running());
}

TEST_F(RunnerProcessTest, ArgumentsAreForwardedToTheRunningInstance) {
  auto first = startFirst();
  // "--cm-other" is a connection-manager start by prefix but no second-instance
  // argument by exact match, so it is forwarded like any other.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"tarnwicktechnician://123456/r@rv.example.net:21216?key=k1&password=p1", "--password", "p2", "--x"},
       "tarnwicktechnician://123456/r@rv.example.net:21216?key=***&password=*** --password *** --x"},
      {{"--cm-other"}, "--cm-other"},
  };
  for (const auto& [arguments, shown] : cases) {
    auto second = run(arguments);
    EXPECT_EQ(second->waitForExit(), 1);
    EXPECT_TRUE(first->waitForError("[link] received: " + shown + "\n")) << first->errors();
  }
  // The debug output never shows the secrets that came with the link.
  for (const char* secret : {"k1", "p1", "p2"}) EXPECT_EQ(first->errors().find(secret), std::string::npos) << secret;
}

TEST_F(RunnerProcessTest, SecondInstanceArgumentsStartANewInstance) {
  auto first = startFirst();
  for (const auto& arguments : std::vector<std::vector<std::string>>{{"--cm"}, {"--install"}, {"link", "--cm"}}) {
    auto second = run(arguments);
    EXPECT_TRUE(second->waitForError(kFirstFrame)) << arguments.back() << ": " << second->errors();
    EXPECT_EQ(first->errors().find("[link] received"), std::string::npos);
  }
}

TEST_F(RunnerProcessTest, DisabledInstallationDropsInstallFirst) {
  auto first = startFirst();
  auto second = run({"--install"}, {{"TARNWICK_CORE_DISABLE_INSTALLATION", "1"}});
  EXPECT_EQ(second->waitForExit(), 1);
  // Nothing is left to forward once "--install" is gone: the first is only raised.
  EXPECT_EQ(first->errors().find("[link] received"), std::string::npos);
}

TEST_F(RunnerProcessTest, ADeadInstanceIsNotFound) {
  auto first = startFirst();
  first->kill();  // leaves its socket file behind
  auto second = startFirst();
  auto third = run({});
  EXPECT_EQ(third->waitForExit(), 1);  // the new instance took the name over
}

TEST_F(RunnerProcessTest, ASecondInstanceIsFoundOnceTheFirstHasEnded) {
  auto first = startFirst();
  // "link" keeps the main mode, so the second window has the first one's class and title.
  auto second = startFirst({"link", "--install"});
  first->kill();
  // The second takes the name over by itself; a start before that would open a window
  // of its own, so wait until the search from here finds the second.
  ::setenv("TARNWICK_RUNTIME_DIR", runtime_.path().c_str(), 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::optional<platform::gui::FoundWindow> found;
  while (!(found = platform::gui::findTopLevelWindow("VIEWER_RUNNER_WINDOW", "TarnwickTechnician")) &&
         std::chrono::steady_clock::now() < deadline)
    ASSERT_EQ(second->waitForExit(std::chrono::milliseconds(50)), std::nullopt) << second->errors();
  ::unsetenv("TARNWICK_RUNTIME_DIR");
  ASSERT_TRUE(found) << second->errors();
  EXPECT_EQ(platform::gui::windowProcessId(*found), second->pid());
  auto third = run({"tarnwicktechnician://654321"});
  EXPECT_EQ(third->waitForExit(), 1) << third->errors();
  EXPECT_TRUE(second->waitForError("[link] received: tarnwicktechnician://654321\n")) << second->errors();
}

TEST_F(RunnerProcessTest, InstancesAreKeptPerTitle) {
  // The connection manager's title carries its suffix, so a main start does not find it;
  // another application name is another instance too.
  auto manager = startFirst({"--cm-other"});
  auto main = run({});
  EXPECT_TRUE(main->waitForError(kFirstFrame)) << main->errors();
  auto other = run({}, {{"TARNWICK_CORE_APP_NAME", "TarnwickHost"}});
  EXPECT_TRUE(other->waitForError(kFirstFrame)) << other->errors();
}

}  // namespace
}  // namespace tarnwick::runner
