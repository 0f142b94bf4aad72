// The stand-in web service as a program: serves the demo data on a loopback port with
// its own certificate authority until it is stopped (SIGINT, SIGTERM or the end of its
// standard input when --until-stdin-closes is given). Prints where it serves and how to
// sign in; with --ready-file it also writes "origin <url>" and "ca <file>" lines there.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include <pthread.h>
#include <unistd.h>

#include "outside/webservice/demo_service.h"

int main(int argc, char** argv) {
  std::string readyFile;
  int computers = 36;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ready-file") == 0 && i + 1 < argc) readyFile = argv[++i];
    else if (std::strcmp(argv[i], "--computers") == 0 && i + 1 < argc) computers = std::max(0, std::min(10000, std::atoi(argv[++i])));
    else {
      std::fprintf(stderr, "usage: %s [--ready-file FILE] [--computers N]\n", argv[0]);
      return 2;
    }
  }
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);  // before the server's threads start

  tarnwick::webservice::DemoOptions options;
  options.computers = computers;
  tarnwick::webservice::DemoService service(std::move(options));
  const std::string origin = service.fixture().origin();
  const std::string ca = service.fixture().caFile().string();
  std::printf("stand-in web service: %s (certificate authority %s)\n", origin.c_str(), ca.c_str());
  for (const auto& user : service.users()) {
    std::printf("  sign in as %s with the password %s", user.email.c_str(), user.password.c_str());
    if (!user.code.empty()) std::printf(" and the authenticator code %s", user.code.c_str());
    std::printf("\n");
  }
  std::fflush(stdout);
  if (!readyFile.empty()) {
    std::ofstream out(readyFile + ".partial");
    out << "origin " << origin << "\nca " << ca << "\n";
    for (const auto& user : service.users()) out << "user " << user.email << " " << user.password << " " << user.code << "\n";
    out << "enrollment " << service.enrollmentCode() << " " << service.enrollmentSite() << "\n";
    out.close();
    std::rename((readyFile + ".partial").c_str(), readyFile.c_str());
  }
  int signal = 0;
  sigwait(&stops, &signal);
  return 0;
}
