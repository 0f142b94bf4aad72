#pragma once
// File information as Windows reports it, taken from Linux status calls. Reparse
// points other than symbolic links are simulated by extended attributes on the file:
//   user.tarnwick.reparse     the reparse tag, as text ("0x9000001A": a cloud-files
//                             placeholder; "0xA0000003": a junction or mount point)
//   user.tarnwick.attributes  further Windows attribute bits, as text ("0x400000":
//                             recall on data access; "0x1000": offline)
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "platform/fs/failure.h"

namespace tarnwick::platform::fs {

inline constexpr std::uint32_t kAttrReadOnly = 0x1;
inline constexpr std::uint32_t kAttrDirectory = 0x10;
inline constexpr std::uint32_t kAttrArchive = 0x20;
inline constexpr std::uint32_t kAttrNormal = 0x80;
inline constexpr std::uint32_t kAttrReparsePoint = 0x400;
inline constexpr std::uint32_t kAttrOffline = 0x1000;
inline constexpr std::uint32_t kAttrRecallOnOpen = 0x40000;
inline constexpr std::uint32_t kAttrRecallOnDataAccess = 0x400000;
// Any of these means the data is not on this computer.
inline constexpr std::uint32_t kAttrNotLocalMask = 0x441000;

inline constexpr std::uint32_t kTagMountPoint = 0xA0000003;
inline constexpr std::uint32_t kTagSymlink = 0xA000000C;
inline constexpr std::uint32_t kTagDedup = 0x80000013;
inline constexpr std::uint32_t kTagCloud = 0x9000001A;

inline constexpr const char* kReparseXattr = "user.tarnwick.reparse";
inline constexpr const char* kAttributesXattr = "user.tarnwick.attributes";

// The cloud-files tag and its fifteen numbered variants.
constexpr bool cloudTag(std::uint32_t tag) { return (tag & 0xFFFF0FFFu) == kTagCloud; }

// Type bits; none set is a regular file.
enum FileType : std::uint32_t {
  kTypeDirectory = 1,
  kTypeLink = 2,
  kTypeIrregular = 4,
  kTypeDevice = 8,
  kTypePipe = 16,
  kTypeSocket = 32,
};

struct FileTime {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;
  bool operator==(const FileTime&) const = default;
};

struct FileInfo {
  std::string name;
  std::int64_t size = 0;
  FileTime modified;
  std::uint32_t type = 0;
  bool hasAttributes = true;  // the platform attributes are the Windows attribute word
  std::uint32_t attributes = 0;
  std::uint32_t reparseTag = 0;
  std::uint64_t volume = 0;  // volume serial number
  std::uint64_t index = 0;   // file index
  std::uint64_t links = 1;   // number of hard links

  bool isRegular() const { return type == 0; }
  bool isDirectory() const { return (type & kTypeDirectory) != 0; }
  bool isLink() const { return (type & kTypeLink) != 0; }
};

bool sameFile(const FileInfo& a, const FileInfo& b);

// A directory that is neither a link nor a reparse point (junction, mount point).
inline bool realDirectory(const FileInfo& info) { return info.isDirectory() && !info.isLink() && info.reparseTag == 0; }

// Information of what fd refers to (an O_PATH descriptor is fine), named name. The
// reparse and attribute markers are read through the descriptor.
Result<FileInfo> infoOfDescriptor(int fd, std::string name);

// Builds information from a status and the markers (tag 0: none).
FileInfo infoFromStat(const struct stat& st, std::string name, std::uint32_t tag, std::uint32_t extraAttributes);

// Puts the simulation markers on a host path (a placeholder, a mount point, ...).
Status setReparseMarker(const std::string& hostPath, std::uint32_t tag);
Status setAttributeMarker(const std::string& hostPath, std::uint32_t attributes);

}  // namespace tarnwick::platform::fs
