// What the module sees of EntraPass, on the registry stand-in and real files and
// processes: presence, serial numbers and the process watch's check of signed stand-in
// workstation programs, which it starts as the console user.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "host/dunmere_entrapass.h"
#include "host/dunmere_powershell.h"
#include "host/tests/test_env.h"
#include "platform/fs/share_mode.h"
#include "platform/fs/windows_paths.h"
#include "platform/process/child_process.h"
#include "platform/process/process_list.h"
#include "platform/session/token_details.h"

namespace tarnwick::host {
namespace {

using nlohmann::json;

// Gives each test a temporary system root, in which JSON files play the registry hives and Windows
// paths map to real files. Tests write hives and files through the helpers, then call the module's
// functions, which look at the same root. Processes put into started_ are ended at teardown, so a
// test that starts one itself must add its pid there.
class EntraPassTest : public ::testing::Test {
 protected:
  // An ofstream creates no folders, so hive() depends on this one being there.
  void SetUp() override { std::filesystem::create_directories(system_.root() / "registry"); }
  void TearDown() override {
    // The result is ignored because a process may have ended by itself before the teardown.
    for (int pid : started_) (void)platform::process::terminateProcess(pid);
    ::unsetenv("TARNWICK_ENTRAPASS_SIGNING_TRUST_FOR_TESTING");
  }
  // Dereferences the conversion without a check, so pass only full Windows paths that are known to
  // convert.
  std::string host(const std::string& windowsPath) { return platform::fs::toHostPath(windowsPath)->string(); }
  // Each call replaces the whole hive file. Keys from an earlier call are gone unless they are
  // passed again.
  void hive(const char* name, const json& keys) { std::ofstream(system_.root() / "registry" / name) << keys.dump(); }
  void programFiles(const json& values = {{"ProgramFilesDir", {{"type", 1}, {"text", "C:\\Program Files"}}},
                                          {"ProgramFilesDir (x86)", {{"type", 1}, {"text", "C:\\Program Files (x86)"}}}}) {
    // Kept in keys64_ so that further keys of the 64-bit hive can be written along with this one.
    // A later call with other values replaces the previous folders.
    keys64_["SOFTWARE\\Microsoft\\Windows\\CurrentVersion"] = values;
    hive("HKLM64.json", keys64_);
  }
  void file(const std::string& windowsPath, const std::string& content = "x", mode_t mode = 0644) {
    std::filesystem::create_directories(std::filesystem::path(host(windowsPath)).parent_path());
    std::ofstream(host(windowsPath)) << content;
    ::chmod(host(windowsPath).c_str(), mode);
  }
  // The stand-in workstation program installed into a Windows folder, signed by a key
  // made for it under `organisation`; gives the key's trust entry.
  std::string installWorkstation(const std::string& windowsFolder, const std::string& organisation = "Kantech Systems Inc.") {
    // The helper program does the copying and signing, and prints the trust entry on its standard
    // output. On failure the test is marked as failed and an empty entry comes back, so the caller
    // goes on to its own checks.
    auto run = platform::process::runProcess(testing::siblingProgram("host_fake_entrapass"), {"install", host(windowsFolder), organisation});
    EXPECT_TRUE(run && run->exitCode == 0) << testing::errorText(run);
    if (!run) return {};
    std::string line = run->standardOutput;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    // The line ends are stripped because trust() joins entries with semicolons into one variable.
    return line;
  }
  // Replaces the list of trusted keys, it does not add to it: trust({a, b}) gives "a;b", and a
  // following trust({c}) leaves c alone.
  void trust(const std::vector<std::string>& entries) {
    std::string list;
    for (const auto& e : entries) list += (list.empty() ? "" : ";") + e;
    ::setenv("TARNWICK_ENTRAPASS_SIGNING_TRUST_FOR_TESTING", list.c_str(), 1);
  }
  // The processes whose image is the program at a Windows path.
  std::vector<int> runningFrom(const std::string& windowsPath) {
    std::vector<int> out;
    // A process can end between the snapshot and the question for its image. It then has no image
    // path and is passed over.
    if (auto all = platform::process::processSnapshot())
      for (const auto& p : *all)
        if (auto image = platform::process::processImagePath(p.pid); image && *image == host(windowsPath)) out.push_back(p.pid);
    return out;
  }
  // A real program (a copy of sleep) at a Windows path, running.
  int runAt(const std::string& windowsPath) {
    std::filesystem::create_directories(std::filesystem::path(host(windowsPath)).parent_path());
    std::filesystem::remove(host(windowsPath));  // a copy started before may still run
    // copy_file without options refuses an existing target, which is a second reason for the
    // removal above. Removing the name leaves a running copy its old file, while the new copy gets
    // a file of its own.
    std::filesystem::copy_file("/bin/sleep", host(windowsPath));
    ::chmod(host(windowsPath).c_str(), 0755);
    // Sixty seconds outlasts the checks that need it, and the teardown ends it sooner.
    const int pid = platform::process::startDetachedForTesting(host(windowsPath), {"60"});
    started_.push_back(pid);
    return pid;
  }

  testing::TempSystem system_;
  json keys64_ = json::object();
  // Pids to end in TearDown, whether runAt started them or the code under test did.
  std::vector<int> started_;
};

TEST_F(EntraPassTest, PresenceFromTheInstalledProgramsOrARegularExecutable) {
  EXPECT_FALSE(platformDunmerePresence());
  // Entry {A} names Kantech only as its publisher and {B} has the product in its display name, in
  // capitals. The match therefore ignores case.
  hive("HKLM32.json", {{"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{A}", {{"Publisher", {{"type", 1}, {"text", "Kantech"}}}}},
                       {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{B}", {{"DisplayName", {{"type", 1}, {"text", "Kantech ENTRAPASS Special Edition"}}}}}});
  EXPECT_TRUE(platformDunmerePresence());
  // The hive is replaced, so {B} is gone. What remains has the product name in Publisher, which
  // does not count as presence.
  hive("HKLM32.json", {{"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{A}", {{"Publisher", {{"type", 1}, {"text", "EntraPass"}}}}}});
  EXPECT_FALSE(platformDunmerePresence());

  programFiles();
  // The roots come from the two registry values alone, the 64-bit folder first; neither Server_SE
  // folder exists on disk at this point.
  EXPECT_EQ(dunmereEntraPassRoots(), (std::vector<std::string>{"C:\\Program Files\\Kantech\\Server_SE", "C:\\Program Files (x86)\\Kantech\\Server_SE"}));
  const std::string server = "C:\\Program Files (x86)\\Kantech\\Server_CE\\Bin\\EpCEServer.exe";
  std::filesystem::create_directories(host(server));  // a folder of that name does not count
  EXPECT_FALSE(platformDunmerePresence());
  // Takes away only the empty folder named like the program. Its parent Bin stays, and the link
  // below needs it.
  std::filesystem::remove(host(server));
  // The link gets a regular file as its target, so the refusal is due to the link and not to a
  // target that is absent.
  file("C:\\Elsewhere\\EpCEServer.exe");
  std::filesystem::create_symlink(host("C:\\Elsewhere\\EpCEServer.exe"), host(server));  // nor does a link
  EXPECT_FALSE(platformDunmerePresence());
  std::filesystem::remove(host(server));
  file(server);
  EXPECT_TRUE(platformDunmerePresence());

  // A network path and a relative path are both refused as program folders, so no root is left to
  // search.
  programFiles({{"ProgramFilesDir", {{"type", 1}, {"text", "\\\\server\\share\\Program Files"}}},
                {"ProgramFilesDir (x86)", {{"type", 1}, {"text", "Program Files"}}}});
  EXPECT_TRUE(dunmereEntraPassRoots().empty());
}

TEST_F(EntraPassTest, ABoundedProbeThatDoesNotAnswerIsAnErrorNotFalse) {
  // A probe that would take 20 seconds and then answer false. Its own timeout of 30 seconds is
  // longer than the sleep, so only the stop token from the context can end it early.
  auto silent = [](const platform::fs::Context& ctx) -> std::expected<bool, Error> {
    platform::process::ProcessOptions options;
    options.timeout = std::chrono::seconds(30);
    options.stop = ctx.stopToken();
    (void)platform::process::runProcess("/bin/sleep", {"20"}, options);
    return false;
  };
  const auto start = std::chrono::steady_clock::now();
  auto r = boundedDunmerePresence({}, std::chrono::milliseconds(1500), silent);
  // Tests that the expected holds an error, not that the answer is false. The quick probe below
  // shows the other side, where the value is read separately.
  EXPECT_FALSE(r);
  // The limit is 1.5 seconds and the sleep lasts 20. Staying under 15 shows that the child was
  // stopped and not waited for, with room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  auto quick = boundedDunmerePresence({}, std::chrono::milliseconds(1500), [](const platform::fs::Context&) -> std::expected<bool, Error> { return true; });
  ASSERT_TRUE(quick);
  EXPECT_TRUE(*quick);
}

TEST(DunmereSerials, ValuesDecodeByKind) {
  auto utf16 = [](const std::string& s) { return platform::registry::utf16le(s); };
  // Numbers are little-endian and unsigned: 40 E2 01 00 is 0x0001E240, or 123456, and the 8-byte
  // value is 2^63 + 1. A number of the wrong length gives an empty string. Text loses one closing
  // NUL, so with two of them one stays. An odd byte count, an unpaired surrogate, 516 bytes of
  // text or another kind also give an empty string. Values with NUL bytes need their explicit
  // length, or the literal would end early.
  const std::vector<std::tuple<std::uint32_t, std::string, std::string>> cases = {
      {platform::registry::kDword, std::string("\x40\xE2\x01\x00", 4), "123456"},
      {platform::registry::kQword, std::string("\x01\0\0\0\0\0\0\x80", 8), "9223372036854775809"},
      {platform::registry::kDword, std::string("\x01\0\0", 3), ""},
      {platform::registry::kString, utf16("ABC-1") + std::string(2, '\0'), "ABC-1"},
      {platform::registry::kExpandString, utf16("%X%"), "%X%"},
      {platform::registry::kString, utf16("AB") + std::string(4, '\0'), std::string("AB\0", 3)},
      {platform::registry::kString, utf16("AB") + std::string(1, '\0'), ""},
      {platform::registry::kString, std::string("\x00\xD8\x41\x00", 4), ""},  // high surrogate, then no low one
      {platform::registry::kString, std::string("\x00\xDC", 2), ""},
      {platform::registry::kString, utf16(std::string(258, 'a')), ""},        // 516 bytes
      {platform::registry::kBinary, "abcd", ""},
  };
  for (const auto& [kind, bytes, text] : cases) EXPECT_EQ(decodeDunmereSerialValue(kind, bytes), text) << kind << " " << bytes.size();
}

TEST(DunmereSerials, NormalisedListsAreBounded) {
  // In order: trimmed and kept; dropped as a duplicate, since case is ignored and the first
  // spelling wins; empty; holding a NUL; one character over the limit of 128; exactly at the limit
  // and kept; not valid UTF-8.
  std::vector<std::string> values = {"  ABC-123 ", "abc-123", "", std::string("X\0", 2), std::string(129, 'a'), std::string(128, 'b'), "\xC3\x28"};
  EXPECT_EQ(normalizeDunmereSerials(values), (std::vector<std::string>{"ABC-123", std::string(128, 'b')}));
  std::vector<std::string> seventeen;
  // S0 to S16 are 17 different values. The first 16 stay, so the last one kept is S15.
  for (int i = 0; i < 17; ++i) seventeen.push_back("S" + std::to_string(i));
  auto kept = normalizeDunmereSerials(seventeen);
  ASSERT_EQ(kept.size(), 16u);
  EXPECT_EQ(kept.back(), "S15");
}

TEST_F(EntraPassTest, TheWalkReadsBothViewsWithinItsBounds) {
  auto serial = [](const std::string& text) { return json{{"SerialNumber", {{"type", 1}, {"text", text}}}}; };
  json deep = json::object();
  std::string path = "SOFTWARE\\Kantech";
  // One chain of nested keys, with L1 at depth 1 below Kantech. Levels 1 to 15 carry empty
  // serials, which are ignored, so the answer shows just where the walk stops: depth 16 is read
  // and depth 17 is not.
  for (int depth = 1; depth <= 17; ++depth) {
    path += "\\L" + std::to_string(depth);
    deep[path] = serial(depth == 16 ? "DEPTH-16" : depth == 17 ? "DEPTH-17" : "");
  }
  deep["SOFTWARE\\Kantech\\Server"] = serial("abc-123");
  // A numeric registry value, which has to come out as the decimal text "42".
  deep["SOFTWARE\\Kantech\\Counter"] = json{{"SerialNumber", {{"type", 4}, {"number", 42}}}};
  hive("HKLM64.json", deep);
  hive("HKLM32.json", {{"SOFTWARE\\Kantech", serial("ABC-123")}});
  // ABC-123 stands in both views with different case. The spelling from HKLM32 is the one kept and
  // it comes first, so the 32-bit view takes precedence over the 64-bit one.
  EXPECT_EQ(platformDunmereSerialNumbers(), (std::vector<std::string>{"ABC-123", "42", "DEPTH-16"}));
}

TEST(DunmereSerials, TheChildsAnswerIsBounded) {
  // Stands in for the child process with a fixed answer, so the parsing can be tested without
  // starting anything.
  auto answering = [](std::string out) {
    return [out](const platform::fs::Context&) -> std::expected<std::string, Error> { return out; };
  };
  // A good answer still goes through normalising: " A-1 " is trimmed and "a-1" is dropped as its
  // duplicate.
  EXPECT_EQ(boundedDunmereSerialNumbers({}, std::chrono::milliseconds(1500), answering(R"([" A-1 ","a-1","B"])")), (std::vector<std::string>{"A-1", "B"}));
  json seventeen = json::array();
  for (int i = 0; i < 17; ++i) seventeen.push_back("S" + std::to_string(i));
  // Seventeen entries make the whole answer invalid. This is stricter than
  // normalizeDunmereSerials, which would keep the first 16.
  EXPECT_TRUE(boundedDunmereSerialNumbers({}, std::chrono::milliseconds(1500), answering(seventeen.dump())).empty());
  EXPECT_TRUE(boundedDunmereSerialNumbers({}, std::chrono::milliseconds(1500), answering(R"({"a":1})")).empty());
  // One element that is not a string is enough to reject the list.
  EXPECT_TRUE(boundedDunmereSerialNumbers({}, std::chrono::milliseconds(1500), answering(R"([1])")).empty());
  auto failing = [](const platform::fs::Context&) -> std::expected<std::string, Error> { return std::unexpected(fail("exited with 1").error()); };
  EXPECT_TRUE(boundedDunmereSerialNumbers({}, std::chrono::milliseconds(1500), failing).empty());

  const platform::fs::Context ctx(std::stop_token{}, std::chrono::steady_clock::now() + std::chrono::seconds(20));
  // Prints 20000 letters, more than the command's output limit. The backslash is doubled for C++,
  // so tr receives '\0'.
  auto big = runDunmereSerialCommand(ctx, "/bin/sh", {"-c", "head -c 20000 /dev/zero | tr '\\0' a"});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message, "serial metadata output exceeds limit");
  auto fits = runDunmereSerialCommand(ctx, "/bin/sh", {"-c", "printf '[\"X\"]'"});
  ASSERT_TRUE(fits);
  EXPECT_EQ(*fits, R"(["X"])");
  const auto start = std::chrono::steady_clock::now();
  // Here the real command runner is given a child that stays silent. The time check below shows
  // that the 1.5 second limit reaches through the context to that child.
  EXPECT_TRUE(boundedDunmereSerialNumbers({}, std::chrono::milliseconds(1500), [](const platform::fs::Context& c) {
                return runDunmereSerialCommand(c, "/bin/sleep", {"20"});
              }).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

TEST(DunmereProcessWatch, DueTimesEditionsAndScriptText) {
  const auto now = std::chrono::system_clock::now();
  // The interval must lie between 15 and 1440 minutes, so 14 and 1441 are never due. Both flags
  // must be true as well. Without an earlier check a valid interval is due at once; with one, it
  // is due when the full interval has passed, so 14 minutes is too soon for 15 and exactly 15 is
  // enough.
  EXPECT_FALSE(dunmereProcessDue(true, true, 14, std::nullopt, now));
  EXPECT_FALSE(dunmereProcessDue(true, true, 1441, std::nullopt, now));
  EXPECT_FALSE(dunmereProcessDue(false, true, 15, std::nullopt, now));
  EXPECT_FALSE(dunmereProcessDue(true, false, 15, std::nullopt, now));
  EXPECT_TRUE(dunmereProcessDue(true, true, 15, std::nullopt, now));
  EXPECT_FALSE(dunmereProcessDue(true, true, 15, now - std::chrono::minutes(14), now));
  EXPECT_TRUE(dunmereProcessDue(true, true, 15, now - std::chrono::minutes(15), now));
  EXPECT_TRUE(dunmereProcessDue(true, true, 1440, now - std::chrono::hours(24), now));

  dunmereHostModule m;
  m.siteId = "s";
  m.epoch = 5;
  auto pub = [](json site, json status) { return json{{"modules", {{{"id", "dunmere"}, {"site", site}, {"status", status}}}}}; };
  // The edition is trimmed and put into capitals, but only if the published site has the module's
  // id and epoch. The epoch must be a number: the string "5" does not match 5, and the answer is
  // then empty.
  EXPECT_EQ(dunmereProcessEdition(pub({{"id", "s"}, {"epoch", 5}}, {{"backupEdition", " ge "}}), m), "GE");
  EXPECT_EQ(dunmereProcessEdition(pub({{"id", "s"}, {"epoch", "5"}}, {{"backupEdition", "GE"}}), m), "");
  EXPECT_EQ(dunmereProcessEdition(pub({{"id", "t"}, {"epoch", 5}}, {{"backupEdition", "GE"}}), m), "");
  EXPECT_EQ(dunmereProcessEdition(json::object(), m), "");

  // In a single-quoted PowerShell string a quote is written twice. Without that, a folder such as
  // O'Neil would end the literal and the rest of the path would be read as script.
  EXPECT_EQ(dunmerePowerShellLiteral("C:\\Bob's Files"), "'C:\\Bob''s Files'");
  const auto search = dunmereEntraPassSearchScript({"C:\\Program Files\\Kantech\\Server_SE", "C:\\O'Neil\\Bin"}).text;
  EXPECT_NE(search.find("$ErrorActionPreference='Stop'"), std::string::npos);
  EXPECT_NE(search.find("@('C:\\Program Files\\Kantech\\Server_SE','C:\\O''Neil\\Bin')"), std::string::npos);
  EXPECT_NE(search.find("Get-ChildItem -LiteralPath $folder -Filter 'EpSEWorkstation.exe' -File"), std::string::npos);
  EXPECT_NE(search.find("Get-AuthenticodeSignature -LiteralPath $item.FullName"), std::string::npos);
  // The @( ) keeps the output an array even when one program is found. dunmereSearchAnswer depends
  // on that, as it refuses a bare string.
  EXPECT_NE(search.find("ConvertTo-Json -Compress -InputObject @($found | Select-Object -Unique)"), std::string::npos);
  // Johnson Controls, Inc is compared with -ceq, which minds case. The C++ check of signers below
  // makes the same distinction, so a change to one list belongs in the other.
  for (const char* signer : {"'Kantech'", "'Kantech Systems Inc.'", "'Tyco Safety Products Canada Ltd'", "'Tyco Safety Products Canada Ltd.'",
                             "'Johnson Controls International plc'", "-ceq 'Johnson Controls, Inc'"})
    EXPECT_NE(search.find(signer), std::string::npos) << signer;
  const auto verify = dunmereEntraPassVerifyScript("C:\\K\\EpSEWorkstation.exe", -1);
  EXPECT_NE(verify.text.find("Get-AuthenticodeSignature -LiteralPath 'C:\\K\\EpSEWorkstation.exe'"), std::string::npos);
  EXPECT_NE(verify.text.find("{ exit 1 }"), std::string::npos);
  EXPECT_NE(verify.text.find("'valid'"), std::string::npos);
  auto command = dunmerePowerShellCommand(verify);
  ASSERT_TRUE(command);
  EXPECT_EQ(command->program, "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
  // The whole script travels as one argument after -Command, so it needs no further quoting here.
  EXPECT_EQ(command->arguments, (std::vector<std::string>{"-NoLogo", "-NoProfile", "-NonInteractive", "-Command", verify.text}));
}

TEST(DunmereProcessWatch, TheVendorsSignersAreAcceptedByOrganisationOrName) {
  // An organisation matches a listed name without regard to case and with its quotes removed.
  // Johnson Controls, Inc is accepted by the signer's name instead, and there case counts. Near
  // misses fail: Kantech Systems Inc without its full stop, Kantech Ltd, and the name in OU rather
  // than O.
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"CN=Kantech Systems Inc., O=Kantech Systems Inc., C=CA", "Kantech Systems Inc.", true},
      {"CN=x, O=kantech, C=CA", "x", true},
      {"O=\"Tyco Safety Products Canada Ltd.\", C=CA", "Tyco", true},
      {"CN=x, O=Tyco Safety Products Canada Ltd", "x", true},
      {"CN=x,O=Johnson Controls International plc", "x", true},
      {"CN=Johnson Controls, Inc", "Johnson Controls, Inc", true},
      {"CN=johnson controls, inc", "johnson controls, inc", false},
      {"CN=x, O=Kantech Systems Inc, C=CA", "x", false},  // no full stop
      {"CN=x, O=Kantech Ltd", "x", false},
      {"CN=\"Evil, O=Kantech\", O=Evil Ltd", "Evil", false},  // a comma inside quotes starts no component
      {"CN=x, OU=Kantech", "x", false},
      {"", "", false},
  };
  for (const auto& [subject, name, accepted] : cases) EXPECT_EQ(dunmereAcceptedSigner(subject, name), accepted) << subject;
}

TEST(DunmereProcessWatch, TheScriptsAnswersNameOneWorkstationProgramInASearchedFolder) {
  const std::vector<std::string> folders{"C:\\Kantech\\Server_SE", "C:\\Kantech\\Server_SE\\Bin"};
  // Four backslashes here are two in the JSON and one in the path. Case is ignored when comparing
  // folder and file name, and the path comes back as the script spelled it. The path with ".." is
  // refused although it would resolve to a searched folder. Two entries are refused even when they
  // are equal, and so are a bare string and a nested array.
  const std::vector<std::pair<std::string, std::optional<std::string>>> searches = {
      {" [\"C:\\\\Kantech\\\\Server_SE\\\\Bin\\\\EpSEWorkstation.exe\"]\r\n", "C:\\Kantech\\Server_SE\\Bin\\EpSEWorkstation.exe"},
      {"[\"c:\\\\kantech\\\\server_se\\\\epseworkstation.EXE\"]", "c:\\kantech\\server_se\\epseworkstation.EXE"},
      {"[\"C:\\\\Kantech\\\\Server_SE\\\\Bin\\\\..\\\\EpSEWorkstation.exe\"]", std::nullopt},
      {"[\"C:\\\\Kantech\\\\EpSEWorkstation.exe\"]", std::nullopt},
      {"[\"C:\\\\Kantech\\\\Server_SE\\\\Other.exe\"]", std::nullopt},
      {"[\"C:\\\\Kantech\\\\Server_SE\\\\EpSEWorkstation.exe\",\"C:\\\\Kantech\\\\Server_SE\\\\EpSEWorkstation.exe\"]", std::nullopt},
      {"\"C:\\\\Kantech\\\\Server_SE\\\\EpSEWorkstation.exe\"", std::nullopt},
      {"[[\"C:\\\\Kantech\\\\Server_SE\\\\EpSEWorkstation.exe\"]]", std::nullopt},
      {"[]", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [answer, program] : searches) EXPECT_EQ(dunmereSearchAnswer(answer, folders), program) << answer;
  // Surrounding white space is trimmed and the rest must be exactly "valid", in lower case and
  // once.
  for (const auto& [answer, valid] : std::vector<std::pair<std::string, bool>>{
           {"valid", true}, {" valid\r\n", true}, {"Valid", false}, {"valid\nvalid", false}, {"invalid", false}, {"", false}})
    EXPECT_EQ(dunmereVerifyAnswer(answer), valid) << answer;
}

TEST_F(EntraPassTest, TheCheckTrustsOneVendorSignedProgramAndStartsItOnlyForAnOrdinaryUser) {
  // One deadline of 45 seconds is shared by all the checks in this test, so time spent in an early
  // one is taken from the later ones.
  const platform::fs::Context ctx(std::stop_token{}, std::chrono::steady_clock::now() + std::chrono::seconds(45));
  EXPECT_EQ(checkDunmereEntraPass(ctx), "installation-unverified");  // no program files folder known
  programFiles();
  EXPECT_EQ(checkDunmereEntraPass(ctx), "unsupported");  // no Server_SE folder
  const std::string root = "C:\\Program Files\\Kantech\\Server_SE";
  const std::string program = root + "\\Bin\\EpSEWorkstation.exe";

  // Two vendor-signed copies: which one to start is not clear.
  const std::string inBin = installWorkstation(root + "\\Bin");
  // Signed under another accepted organisation, and both keys are trusted next. Each copy would
  // pass alone, so their number is the reason for the refusal.
  const std::string inRoot = installWorkstation(root, "Kantech");
  trust({inBin, inRoot});
  EXPECT_EQ(checkDunmereEntraPass(ctx), "installation-unverified");
  // One copy, but signed by another organisation, or by a key nobody trusts, or changed
  // after signing.
  std::filesystem::remove(host(root + "\\EpSEWorkstation.exe"));
  // This copy's own key is trusted, which leaves the organisation as the one thing wrong with it.
  trust({installWorkstation(root + "\\Bin", "Other Software Ltd.")});
  EXPECT_EQ(checkDunmereEntraPass(ctx), "installation-unverified");
  // Installing again makes a new key. The list set next holds the key of the earlier copy in the
  // same folder, so the vendor's name is right but the key is not trusted.
  const std::string vendor = installWorkstation(root + "\\Bin");
  trust({inBin});
  EXPECT_EQ(checkDunmereEntraPass(ctx), "installation-unverified");
  trust({vendor});
  // One byte appended after signing, with the right key trusted, so the refusal comes from the
  // changed content.
  std::ofstream(host(program), std::ios::app) << "x";
  EXPECT_EQ(checkDunmereEntraPass(ctx), "installation-unverified");
  // From here on the program is properly signed and trusted, and the answers below depend on the
  // session alone.
  trust({installWorkstation(root + "\\Bin")});

  // The same name running from another folder does not count.
  runAt("C:\\Other\\EpSEWorkstation.exe");
  {
    // The default configuration has no console user.
    platform::session::FakeSessionsConfig nobody;
    platform::session::ScopedSessionsForTesting scoped(nobody);
    EXPECT_EQ(checkDunmereEntraPass(ctx), "no-user-session");
  }
  // An ordinary user, 65534, at console session 1. The cases below change one thing about it at a
  // time.
  platform::session::FakeSessionsConfig user;
  user.consoleSession = 1;
  user.consoleUser = {65534, 65534, {}};
  user.consoleProfile = "C:\\Users\\tech";
  {
    platform::session::ScopedSessionsForTesting scoped(user);
    // The same user with an elevated token; the program must not be started with those rights.
    platform::session::ScopedTokenDetailsForTesting elevated({1, true});
    EXPECT_EQ(checkDunmereEntraPass(ctx), "launch-needs-user");
  }
  {
    auto system = user;
    // User 0 at the console is refused in the same way as an elevated one.
    system.consoleUser = {0, 0, {}};
    platform::session::ScopedSessionsForTesting scoped(system);
    EXPECT_EQ(checkDunmereEntraPass(ctx), "launch-needs-user");
  }
  // Confirms that the refusals above had no side effect, which a returned word alone would not
  // show.
  EXPECT_TRUE(runningFrom(program).empty());

  // An ordinary console user gets the program started in its session, as that user, with
  // that user's environment and none of the agent's.
  if (::geteuid() == 0) {
    ::chmod(system_.root().c_str(), 0755);  // the user reaches its program through every folder
    // The started program runs as 65534, so every folder on the way to it must be open to that
    // user. Links are passed over because chmod would follow them.
    for (const auto& e : std::filesystem::recursive_directory_iterator(system_.root()))
      if (e.is_directory() && !e.is_symlink()) ::chmod(e.path().c_str(), 0755);
    ::setenv("TARNWICK_AGENT_ONLY_FOR_TESTING", "not for the user", 1);
    {
      platform::session::ScopedSessionsForTesting scoped(user);
      EXPECT_EQ(checkDunmereEntraPass(ctx), "launch-requested");
    }
    ::unsetenv("TARNWICK_AGENT_ONLY_FOR_TESTING");
    // The check returns when the launch has been requested, so the process may appear a little
    // later.
    ASSERT_TRUE(testing::waitUntil([&] { return !runningFrom(program).empty(); }));
    const int pid = runningFrom(program).front();
    // Registered at once, so that teardown ends the program even if an assertion below fails.
    started_.push_back(pid);
    struct stat st{};
    ASSERT_EQ(::stat(("/proc/" + std::to_string(pid)).c_str(), &st), 0);
    // The owner of a /proc entry shows which user the process runs as.
    EXPECT_EQ(st.st_uid, 65534u);
    std::ifstream environ("/proc/" + std::to_string(pid) + "/environ");
    std::string block((std::istreambuf_iterator<char>(environ)), {});
    std::vector<std::string> env;
    // The block is a row of entries each ended by a NUL: "A=1\0B=2\0" gives A=1 and B=2. If the
    // last NUL is absent, find returns npos, substr takes the rest and the loop ends.
    for (std::size_t at = 0; at < block.size();) {
      const auto end = block.find('\0', at);
      env.push_back(block.substr(at, end - at));
      at = end == std::string::npos ? block.size() : end + 1;
    }
    for (const char* expected : {"USERNAME=nobody", "HOME=/nonexistent", "USERPROFILE=C:\\Users\\tech", "APPDATA=C:\\Users\\tech\\AppData\\Roaming"})
      EXPECT_NE(std::find(env.begin(), env.end(), expected), env.end()) << expected;
    EXPECT_NE(std::find(env.begin(), env.end(), "TARNWICK_SYSTEM_ROOT=" + system_.root().string()), env.end());
    // The marker set before the launch must not have come through, and neither must the signing
    // trust list, which the prefix TARNWICK_ENTRAPASS covers.
    for (const auto& e : env) EXPECT_FALSE(e.starts_with("TARNWICK_AGENT_ONLY_FOR_TESTING") || e.starts_with("TARNWICK_ENTRAPASS")) << e;
  }
  // Without root the launch above is skipped, so the test starts the program itself. The answer
  // "running" is then checked in both cases.
  if (runningFrom(program).empty()) started_.push_back(platform::process::startDetachedForTesting(host(program), {}));
  ASSERT_TRUE(testing::waitUntil([&] { return !runningFrom(program).empty(); }));
  EXPECT_EQ(checkDunmereEntraPass(ctx), "running");

  // A junction on the way drops the folder; with none left, unsupported.
  ASSERT_TRUE(platform::fs::setReparseMarker(host("C:\\Program Files\\Kantech"), platform::fs::kTagMountPoint));
  EXPECT_EQ(checkDunmereEntraPass(ctx), "unsupported");
}

TEST_F(EntraPassTest, AProgramHeldForItsCheckKeepsWritersOut) {
  file("C:\\K\\EpSEWorkstation.exe");
  {
    // The hold lasts as long as this object, so the inner scope decides when writers are let in
    // again.
    auto held = platform::fs::openReadShareOnly(host("C:\\K\\EpSEWorkstation.exe"), "EpSEWorkstation.exe");
    ASSERT_TRUE(held);
    EXPECT_TRUE(platform::fs::writeShareBlocked(host("C:\\K\\EpSEWorkstation.exe")));
  }
  // The same question after the scope has closed, which shows that the hold was released with the
  // object.
  EXPECT_FALSE(platform::fs::writeShareBlocked(host("C:\\K\\EpSEWorkstation.exe")));
  std::filesystem::create_symlink(host("C:\\K\\EpSEWorkstation.exe"), host("C:\\K\\link.exe"));
  // Opening through a link is refused even though its target is the regular file that could be
  // held a moment ago.
  EXPECT_FALSE(platform::fs::openReadShareOnly(host("C:\\K\\link.exe"), "link.exe"));
}

}  // namespace
}  // namespace tarnwick::host
