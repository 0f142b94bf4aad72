// The one call table: every row has its export in the core and its method on the binding.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/native/corvexa_call_list.h"
#include "app/native/corvexa_probe_for_testing.h"
#include "app/native/tests/bridge_fixture.h"
#include "engine/bridge/receive_port.h"

namespace tarnwick::app::testing {
namespace {

// Underscores go and the next letter is capitalised, and so is a letter following a digit:
// main_generate2fa becomes mainGenerate2Fa, not mainGenerate2fa.
TEST(CallTableTest, MethodNamesFollowTheNamingRule) {
  std::map<std::string_view, std::string_view> methods;
  for (const auto& call : corvexaCalls()) methods[call.coreName] = call.method;
  // Pins the table's size, so adding or removing a row means changing this number too.
  EXPECT_EQ(corvexaCalls().size(), 300u);
  EXPECT_EQ(methods["main_get_option"], "mainGetOption");
  EXPECT_EQ(methods["main_generate2fa"], "mainGenerate2Fa");
  EXPECT_EQ(methods["main_has_valid_2fa_sync"], "mainHasValid2FaSync");
  EXPECT_EQ(methods["session_send2fa"], "sessionSend2Fa");
  EXPECT_EQ(methods["session_get_use_all_my_displays_for_the_remote_session"], "sessionGetUseAllMyDisplaysForTheRemoteSession");
}

// Looks up each row's export, for example wire_main_get_option for main_get_option, then calls
// every row through the binding and compares the mode the core recorded with the table's.
TEST(CallTableTest, EveryRowReachesItsExportInItsModeAndDecodesItsAnswer) {
  BridgeEnvironmentForTesting env;
  for (const auto& call : corvexaCalls())
    EXPECT_TRUE(env.library()->lookup(("wire_" + std::string(call.coreName)).c_str())) << call.coreName;

  // Declared before impl so that it is destroyed after the binding created with it.
  BindingScope scope;
  auto impl = CorvexaImpl::create(env.library(), scope, engine::nativePostFunction());
  ASSERT_TRUE(impl);
  // Discards whatever was recorded so far, leaving just the probes' calls to be checked.
  env.control().calls();
  auto probes = probeEveryCallForTesting(**impl, kSessionId);
  ASSERT_EQ(probes.size(), corvexaCalls().size());
  // The probe's sample folder does not exist, and its session has no peer to forward to: the
  // core's refusal still answers the call.
  const std::map<std::string, std::string> refusedForTheSample{{"session_read_local_dir_sync", "FILE_ERROR: Failed to read dir"},
                                                               {"session_add_port_forward", "NO_SESSION: no such session"}};
  for (auto& probe : probes) {
    // The outcome holds a failure text, or nothing when the call succeeded. For the two expected
    // refusals, value_or turns a surprising success into an empty string that fails the
    // comparison.
    auto failure = await(probe.outcome());
    if (auto refused = refusedForTheSample.find(probe.coreName); refused != refusedForTheSample.end())
      EXPECT_EQ(failure.value_or(""), refused->second) << probe.coreName;
    else
      EXPECT_FALSE(failure) << probe.coreName << ": " << *failure;
  }
  env.pump();
  std::map<std::string, std::string> received;
  // emplace keeps the first record of a name, so a repeated call does not replace its mode.
  for (const auto& c : env.control().calls()) received.emplace(c["call"], c["mode"]);
  for (const auto& call : corvexaCalls()) {
    // Checked first because operator[] below would insert an empty mode for a missing name.
    ASSERT_TRUE(received.contains(std::string(call.coreName))) << call.coreName;
    EXPECT_EQ(received[std::string(call.coreName)], call.mode) << call.coreName;
  }
}

// The _sync suffix decides nothing: session_read_local_dir_sync is async, while
// session_enter_or_leave is sync without it.
TEST(CallTableTest, ModesComeFromTheTableNotTheName) {
  std::map<std::string_view, std::string_view> modes;
  for (const auto& call : corvexaCalls()) modes[call.coreName] = call.mode;
  EXPECT_EQ(modes["session_read_local_dir_sync"], "async");
  EXPECT_EQ(modes["session_read_remote_empty_dirs_recursive_sync"], "async");
  EXPECT_EQ(modes["session_enter_or_leave"], "sync");
  EXPECT_EQ(modes["session_get_last_audit_note"], "sync");
  EXPECT_EQ(modes["session_start"], "stream");
}

}  // namespace
}  // namespace tarnwick::app::testing
