// Rewrites host.json and access.json without end, printing one byte after each write, so a
// test can kill it at arbitrary points of a write.
#include <string>

#include <unistd.h>

#include "host/access_policy.h"
#include "host/data_dir.h"
#include "host/host_config.h"

int main() {
  using namespace tarnwick::host;
  for (unsigned i = 0;; ++i) {
    bool odd = (i % 2) != 0;
    // Two records of different lengths, so a torn file cannot pass for either.
    config c{"https://service.example", odd ? "twh_odd" : "twh_even", "device", odd ? "Site odd" : "Site even",
             std::string(odd ? 3000 : 40, 'p'), "rendezvous.example", "key"};
    if (!saveConfig(c)) return 2;
    if (::write(1, "h", 1) != 1) return 3;
    if (!writeAccessPolicy(dataFile(kAccessPolicyFile), odd)) return 4;
    if (::write(1, "a", 1) != 1) return 5;
  }
}
