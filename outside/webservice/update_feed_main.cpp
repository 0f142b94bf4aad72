// A stand-in release service for the viewer's updates: makes keys for this run, signs a
// viewer release (feed document and installer) with them and serves both on a loopback
// port with its own certificate authority until it is stopped (SIGINT or SIGTERM). The
// test build of the update program trusts what the ready file names; the program a user
// runs keeps its built-in trust and accepts none of it.
//
// The installer is a shell script that records the release it installed in the install
// folder, as the product's setup program does; it exits before the signature block that
// follows it, which the shell must not read as commands.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <pthread.h>
#include <nlohmann/json.hpp>

#include "base/encoding/base64.h"
#include "outside/webservice/fixture.h"
#include "platform/signing/code_signature.h"
#include "platform/signing/ed25519.h"

namespace {

constexpr const char* kFeedOrigin = "https://localhost";
constexpr const char* kFeedIdentity = "Ossling Remote Solutions Ltd.";
constexpr const char* kFeedStamps = "Test Stamps";

// The single-quoted form of `text` for a POSIX shell.
std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

int usage(const char* self) {
  std::fprintf(stderr, "usage: %s --ready-file FILE --install-dir DIR [--build N] [--version V] [--download-seconds S]\n", self);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  namespace signing = tarnwick::platform::signing;
  std::string readyFile, installDir, version = "0.3.50";
  long long build = 214;
  int downloadSeconds = 4;
  for (int i = 1; i < argc; ++i) {
    const bool more = i + 1 < argc;
    if (std::strcmp(argv[i], "--ready-file") == 0 && more) readyFile = argv[++i];
    else if (std::strcmp(argv[i], "--install-dir") == 0 && more) installDir = argv[++i];
    else if (std::strcmp(argv[i], "--build") == 0 && more) build = std::atoll(argv[++i]);
    else if (std::strcmp(argv[i], "--version") == 0 && more) version = argv[++i];
    else if (std::strcmp(argv[i], "--download-seconds") == 0 && more) downloadSeconds = std::max(0, std::min(60, std::atoi(argv[++i])));
    else return usage(argv[0]);
  }
  if (readyFile.empty() || installDir.empty() || build <= 0) return usage(argv[0]);

  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);  // before the server's threads start

  auto updateKey = signing::ed25519Generate();
  auto signerKey = signing::ed25519Generate();
  auto stampKey = signing::ed25519Generate();
  if (!updateKey || !signerKey || !stampKey) {
    std::fprintf(stderr, "update feed: no keys could be made\n");
    return 1;
  }
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();

  const std::string record = nlohmann::json{{"build", build}, {"version", version}}.dump();
  const std::string script = "#!/bin/sh\nset -e\nmkdir -p " + shellQuoted(installDir) + "\nprintf '%s' " + shellQuoted(record) + " > " +
                             shellQuoted(installDir + "/installed-release.json") + "\nexit 0\n";
  signing::SigningRequest request{{kFeedIdentity, signerKey->seed}, signing::SigningKey{kFeedStamps, stampKey->seed}, now, "Tarnwick Viewer", version};
  auto installer = signing::signBytes(script, request);
  if (!installer) {
    std::fprintf(stderr, "update feed: the installer could not be signed: %s\n", installer.error().c_str());
    return 1;
  }

  nlohmann::json manifest{{"product", "technician"},
                          {"platform", "windows"},
                          {"architecture", "amd64"},
                          {"version", version},
                          {"build", build},
                          {"issued", now - 60},
                          {"expires", now + 86400},
                          {"url", std::string(kFeedOrigin) + "/updates/artifacts/technician.exe"},
                          {"sha256", tarnwick::base::hexEncode(tarnwick::base::sha256(*installer))},
                          {"size", static_cast<long long>(installer->size())}};
  const std::string payload = manifest.dump();
  auto signature = signing::ed25519Sign(updateKey->seed, payload);
  if (!signature) {
    std::fprintf(stderr, "update feed: the feed could not be signed: %s\n", signature.error().c_str());
    return 1;
  }
  const std::string envelope =
      nlohmann::json{{"payload", tarnwick::base::base64Encode(payload)}, {"signature", tarnwick::base::base64Encode(*signature)}}.dump();

  tarnwick::webservice::Fixture feed;
  feed.reply("GET", "/updates/technician-windows-amd64.json", tarnwick::webservice::Reply::json(200, envelope));
  // The installer takes a few seconds, so that the download can be watched.
  feed.reply("GET", "/updates/artifacts/technician.exe",
             tarnwick::webservice::Reply{200, *installer, "application/octet-stream"}.withDelay(std::chrono::seconds(downloadSeconds)));

  std::printf("update feed: viewer release %s (build %lld) at %s on port %u\n", version.c_str(), build, kFeedOrigin, feed.port());
  std::fflush(stdout);
  std::ofstream out(readyFile + ".partial");
  out << "release " << version << " " << build << "\n"
      << "origin " << kFeedOrigin << "\n"
      << "connect localhost:443:127.0.0.1:" << feed.port() << "\n"
      << "ca " << feed.caFile().string() << "\n"
      << "key " << tarnwick::base::base64Encode(updateKey->publicKey) << "\n"
      << "identity " << kFeedIdentity << "\n"
      << "signers " << kFeedIdentity << "=" << tarnwick::base::base64Encode(signerKey->publicKey) << "\n"
      << "stamps " << kFeedStamps << "=" << tarnwick::base::base64Encode(stampKey->publicKey) << "\n";
  out.close();
  std::rename((readyFile + ".partial").c_str(), readyFile.c_str());
  int signal = 0;
  sigwait(&stops, &signal);
  return 0;
}
