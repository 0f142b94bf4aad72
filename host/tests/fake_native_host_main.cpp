// Stands in for the native Host program in tests. Its answers come from the environment
// the test sets: FAKE_HOST_ID, FAKE_HOST_READY, FAKE_HOST_PROFILE and FAKE_HOST_EXIT.
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

std::string env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::string flag = argv[1];
  int code = std::atoi(env("FAKE_HOST_EXIT", "0").c_str());
  if (flag == "--get-id") {
    std::cout << env("FAKE_HOST_ID", " 123456789\n");
  } else if (flag == "--fathomline-ready") {
    std::cout << env("FAKE_HOST_READY", "ready\n");
  } else if (flag == "--fathomline-profile") {
    std::cout << env("FAKE_HOST_PROFILE", "fathomline-host-v1\n");
  } else {
    return 2;
  }
  return code;
}
