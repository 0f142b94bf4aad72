#pragma once
// What every operation of the update program runs with; tests build their own.
#include "base/clock/clock.h"
#include "updater/powershell.h"
#include "updater/process.h"
#include "updater/settings.h"

namespace tarnwick::updater {

struct Context {
  Settings settings;
  base::Clock& clock;
  PowerShell& powershell;
  Processes& processes;
};

}  // namespace tarnwick::updater
