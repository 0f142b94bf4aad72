#pragma once
// How the service is put together in the shipped program.
#include "host/service_loop.h"

namespace tarnwick::host {

// The service's parts as the program runs them: presence, enrollment recovery, the wake
// relay and the control pipe where they exist.
ServiceDeps productionServiceDeps();

}  // namespace tarnwick::host
