#pragma once
// The version of the running Windows, as the system itself reports it (not the one a
// compatibility shim shows the program). On these machines it is what the registry's
// CurrentVersion key records, and without that key the stand-in's own: Windows 10.0,
// build 19045, a workstation.
#include <cstdint>

namespace tarnwick::platform::registry {

enum class ProductType { Workstation, Server };

struct OsVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
  ProductType product = ProductType::Workstation;
};

OsVersion osVersion();

}  // namespace tarnwick::platform::registry
