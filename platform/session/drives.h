#pragma once
// Drive letters as the calling thread's identity sees them. Each drive is a folder
// under the system root; <system root>/drives.json (optional) describes drives that
// are not plain fixed drives visible to everybody:
//   {"E": {"type": "removable", "users": [1000], "serviceDenied": true}}
// "type" is one of unknown, noroot, removable, fixed, network, cdrom, ramdisk;
// "users" limits the drive to those uids (the service, uid 0, included only if
// listed); "serviceDenied" keeps the service out of the drive's root.
#include <cstdint>

#include "platform/fs/failure.h"

namespace tarnwick::platform::session {

enum class DriveType : std::uint32_t {
  Unknown = 0,
  NoRootDir = 1,
  Removable = 2,
  Fixed = 3,
  Remote = 4,
  CdRom = 5,
  RamDisk = 6,
};

// Bit n set: drive 'A' + n is visible to the calling thread's identity.
fs::Result<std::uint32_t> logicalDrives();

// The type of a drive (letter 'A' to 'Z'); NoRootDir when it does not exist.
DriveType driveType(char letter);

// Permission denied when the calling thread's identity is kept out of the drive's root.
fs::Status checkDriveRootAccess(char letter);

}  // namespace tarnwick::platform::session
