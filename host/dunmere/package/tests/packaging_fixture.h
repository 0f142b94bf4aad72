#pragma once
// Sets, manifests and recovery keys for the packaging, encryption and upload tests.
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/crypto/age_keys.h"
#include "base/encoding/base64.h"
#include "host/dunmere/manifest.h"
#include "host/sessionfs/tests/system_root_fixture.h"

namespace tarnwick::dunmere::testing {

inline constexpr const char* kSite = "site-7";
inline constexpr const char* kHost = "host-3";
inline constexpr const char* kSetName = "D_2024_05_06-07_08_09";

inline std::string readHostFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct RecoveryKey {
  base::crypto::HybridIdentity identity = base::crypto::generateHybridIdentity();
  std::string recipient = base::crypto::formatHybridRecipient(*base::crypto::recipientOf(identity));
};

class PackagingTest : public sessionfs::testing::SystemRootTest {
 protected:
  // A set with a few files in nested folders; returns its Windows path.
  std::string makeSet(const std::string& name = kSetName) {
    const std::string path = "C:\\Backups\\" + name;
    file(path + "\\Data\\main.mdb", std::string(200000, 'm') + "end");
    file(path + "\\Data\\log\\events.log", "first line\nsecond line\n");
    file(path + "\\RegData.ini", "[Reference]\r\nVersion=4.10.123\r\n");
    file(path + "\\caf\xc3\xa9 & <notes>.txt", "unicode name");
    return path;
  }

  // What an inspection would record: every regular file, sorted by path.
  Manifest manifestOf(const std::string& setPath) {
    Manifest m;
    m.SiteID = kSite;
    m.HostID = kHost;
    m.SetName = setPath.substr(setPath.rfind('\\') + 1);
    m.InspectedAt = TimeValue{1715000000, 5000, 0};
    const std::filesystem::path base = host(setPath);
    for (const auto& e : std::filesystem::recursive_directory_iterator(base)) {
      if (!e.is_regular_file()) continue;
      std::string content = readHostFile(e.path());
      Entry entry;
      entry.Path = std::filesystem::relative(e.path(), base).generic_string();
      entry.Bytes = static_cast<std::int64_t>(content.size());
      entry.SHA256 = base::hexEncode(base::sha256(content));
      entry.ModifiedAt = TimeValue{1714000000, 0, 0};
      m.Files.push_back(entry);
      m.Bytes += entry.Bytes;
    }
    std::sort(m.Files.begin(), m.Files.end(), [](const Entry& a, const Entry& b) { return a.Path < b.Path; });
    return m;
  }

  bool exists(const std::string& windowsPath) {
    struct stat st{};
    return ::lstat(host(windowsPath).c_str(), &st) == 0;
  }
  mode_t modeOf(const std::string& windowsPath) {
    struct stat st{};
    ::lstat(host(windowsPath).c_str(), &st);
    return st.st_mode & 0777;
  }

  // Runs a Python snippet with argv[1] = path and returns what it printed.
  std::string python(const std::string& code, const std::string& arg) {
    const auto script = root_ / "check.py";
    std::ofstream(script) << code;
    const auto out = root_ / "check.out";
    std::string cmd = "python3 '" + script.string() + "' '" + arg + "' > '" + out.string() + "' 2>&1";
    int rc = std::system(cmd.c_str());
    std::string text = readHostFile(out);
    EXPECT_EQ(rc, 0) << text;
    return text;
  }
};

// Caps the size of the files this process writes, the way a full disk stops a write:
// a write past the cap fails with EFBIG (SIGXFSZ is ignored meanwhile).
class FileSizeCap {
 public:
  explicit FileSizeCap(rlim_t bytes) : handler_(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit capped = previous_;
    capped.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &capped);
  }
  ~FileSizeCap() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, handler_);
  }
  FileSizeCap(const FileSizeCap&) = delete;
  FileSizeCap& operator=(const FileSizeCap&) = delete;

 private:
  void (*handler_)(int);
  rlimit previous_{};
};

// Incompressible bytes, the same on every run.
inline std::string noise(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 2463534242u;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

}  // namespace tarnwick::dunmere::testing
