// The account-server stand-in as a program: serves the seeded accounts, books and device
// groups on a loopback port with its own certificate authority until SIGINT or SIGTERM.
// Prints where it serves and how to sign in; with --ready-file it also writes "origin",
// "ca" and one "user" line per account there. --legacy serves one whole book per account;
// --login-options FILE serves the JSON list of texts in FILE as the login options.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <pthread.h>

#include <nlohmann/json.hpp>

#include "outside/accountserver/account_service.h"

int main(int argc, char** argv) {
  std::string readyFile;
  tarnwick::accountserver::AccountOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ready-file") == 0 && i + 1 < argc) readyFile = argv[++i];
    else if (std::strcmp(argv[i], "--legacy") == 0) options.legacy = true;
    else if (std::strcmp(argv[i], "--login-options") == 0 && i + 1 < argc) {
      std::ifstream in(argv[++i]);
      const auto list = nlohmann::json::parse(in, nullptr, false);
      if (!list.is_array()) {
        std::fprintf(stderr, "%s: not a JSON list of texts\n", argv[i]);
        return 2;
      }
      options.loginOptions.clear();
      for (const auto& e : list)
        if (e.is_string()) options.loginOptions.push_back(e.get<std::string>());
    } else {
      std::fprintf(stderr, "usage: %s [--ready-file FILE] [--legacy] [--login-options FILE]\n", argv[0]);
      return 2;
    }
  }
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);  // before the server's threads start

  tarnwick::accountserver::AccountService service(std::move(options));
  const std::string origin = service.origin();
  const std::string ca = service.fixture().caFile().string();
  std::printf("account-server stand-in: %s (certificate authority %s)\n", origin.c_str(), ca.c_str());
  for (const auto& user : service.users()) {
    std::printf("  account %s, password %s", user.name.c_str(), user.password.c_str());
    if (user.verification == "email_check") std::printf(", e-mail code %s", user.code.c_str());
    if (user.verification == "tfa_check") std::printf(", 2FA code %s", user.code.c_str());
    std::printf("\n");
  }
  std::fflush(stdout);
  if (!readyFile.empty()) {
    std::ofstream out(readyFile + ".partial");
    out << "origin " << origin << "\nca " << ca << "\n";
    for (const auto& user : service.users()) out << "user " << user.name << " " << user.password << " " << user.code << "\n";
    out.close();
    std::rename((readyFile + ".partial").c_str(), readyFile.c_str());
  }
  int signal = 0;
  sigwait(&stops, &signal);
  return 0;
}
