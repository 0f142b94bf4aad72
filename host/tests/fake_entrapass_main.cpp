// Stands in for the access-control software's SE workstation program in tests and the demo.
//   host_fake_entrapass                       runs until it is stopped
//   host_fake_entrapass install <folder> [<organisation>]
//       copies itself into <folder> as EpSEWorkstation.exe, signed with a key made for this
//       installation under the subject "CN=<organisation>, O=<organisation>, C=CA" (by
//       default Kantech Systems Inc.), and prints the trust entry of that key
//       ("<organisation>=<base64 public key>") for the agent's test build.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/encoding/base64.h"
#include "platform/signing/code_signature.h"
#include "platform/signing/ed25519.h"

namespace {

namespace signing = tarnwick::platform::signing;
namespace fsys = std::filesystem;

int install(const fsys::path& folder, const std::string& organisation) {
  auto key = signing::ed25519Generate();
  if (!key) {
    std::fprintf(stderr, "no key: %s\n", key.error().c_str());
    return 1;
  }
  std::error_code ec;
  fsys::create_directories(folder, ec);
  const fsys::path program = folder / "EpSEWorkstation.exe";
  fsys::remove(program, ec);
  if (!fsys::copy_file("/proc/self/exe", program, ec)) {
    std::fprintf(stderr, "cannot copy to %s: %s\n", program.c_str(), ec.message().c_str());
    return 1;
  }
  signing::SigningRequest request;
  request.signer = signing::SigningKey(organisation, key->seed, "CN=" + organisation + ", O=" + organisation + ", C=CA");
  request.productName = "EntraPass SE Workstation";
  request.productVersion = "8.10.0.0";
  if (auto signedFile = signing::signFileInPlace(program, request); !signedFile) {
    std::fprintf(stderr, "cannot sign: %s\n", signedFile.error().c_str());
    return 1;
  }
  ::chmod(program.c_str(), 0755);
  std::printf("%s=%s\n", organisation.c_str(), tarnwick::base::base64Encode(key->publicKey).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "install") return install(argv[2], argc >= 4 ? argv[3] : "Kantech Systems Inc.");
  signal(SIGTERM, SIG_DFL);
  for (;;) pause();
}
