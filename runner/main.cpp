#include "platform/process/process_protection.h"
#include "runner/viewer_main.h"

int main(int argc, char** argv) {
  // The viewer holds the typed account password, the account's tokens and the sessions' keys.
  tarnwick::platform::process::keepOutOfCoreDumps();
  tarnwick::platform::process::ignoreTlsKeyLog();
  return tarnwick::runner::ViewerMain(argc, argv);
}
