/*
 * Changes two process-wide settings: the dumpable flag through prctl and one environment variable
 * through unsetenv.
 */
#include "platform/process/process_protection.h"

#include <cstdlib>

#include <sys/prctl.h>

namespace tarnwick::platform::process {

void keepOutOfCoreDumps() { (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

void ignoreTlsKeyLog() { ::unsetenv("SSLKEYLOGFILE"); }

}  // namespace tarnwick::platform::process
