#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "platform/process/process_protection.h"
#include "updater/cli.h"

int main(int argc, char** argv) {
  using namespace tarnwick::updater;
  tarnwick::platform::process::ignoreTlsKeyLog();
  Settings settings = installedSettings();
  SystemProcesses processes;
  LocalPowerShell powershell(processes, settings.trust, tarnwick::base::systemClock());
  Context ctx{settings, tarnwick::base::systemClock(), powershell, processes};
  std::vector<std::string> args(argv + 1, argv + argc);
  int code = runCommandLine(ctx, args, std::cout);
  std::cout.flush();
  std::fflush(nullptr);
  // An operation still running on another thread (a service stopped mid-download) ends
  // with the process; nothing of it may run on into static destruction.
  std::_Exit(code);
}
