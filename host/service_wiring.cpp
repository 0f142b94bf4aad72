#include "host/service_wiring.h"

namespace tarnwick::host {

ServiceDeps productionServiceDeps() { return defaultServiceDeps(); }

}  // namespace tarnwick::host
