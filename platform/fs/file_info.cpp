/*
 * Builds Windows-style file information from a Linux status and two extended attributes.
 * infoOfDescriptor takes the status, reads the markers of regular files and folders and passes
 * everything to infoFromStat, which derives the attribute word and type without system calls. The
 * two setters write hexadecimal text that parseHex reads back on a later query. sameFile relies on
 * the device and inode numbers stored along the way.
 */
#include "platform/fs/file_info.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>

namespace tarnwick::platform::fs {

namespace {

std::uint32_t parseHex(std::string_view s) {
  if (s.starts_with("0x") || s.starts_with("0X")) s.remove_prefix(2);
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  // The whole text must be hexadecimal and fit 32 bits, or the result is 0, which counts as no
  // marker: "0x1000" gives 4096, "0x10 " gives 0.
  return ec == std::errc{} && p == s.data() + s.size() ? v : 0;
}

// A marker of the file behind fd, 0 when absent or unreadable. An O_PATH descriptor has
// its attributes read through its /proc name.
std::uint32_t readMarker(int fd, const char* name) {
  // A value longer than this makes the read fail and so counts as absent; the text setMarker
  // writes needs at most 10 bytes.
  char buf[32];
  ssize_t n = fgetxattr(fd, name, buf, sizeof buf);
  if (n < 0 && errno == EBADF) {
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    n = getxattr(proc, name, buf, sizeof buf);
  }
  if (n <= 0) return 0;
  return parseHex(std::string_view(buf, static_cast<std::size_t>(n)));
}

Status setMarker(const std::string& hostPath, const char* name, std::uint32_t value) {
  char buf[16];
  const int n = std::snprintf(buf, sizeof buf, "0x%X", value);
  // The length n leaves out the terminating zero, which parseHex would reject as a stray
  // character. Flags 0 create the attribute or replace it.
  if (setxattr(hostPath.c_str(), name, buf, static_cast<std::size_t>(n), 0) != 0)
    return fail(Failure::fromErrno(errno));
  return {};
}

}  // namespace

bool sameFile(const FileInfo& a, const FileInfo& b) { return a.volume == b.volume && a.index == b.index; }

FileInfo infoFromStat(const struct stat& st, std::string name, std::uint32_t tag, std::uint32_t extra) {
  FileInfo info;
  info.name = std::move(name);
  info.size = st.st_size;
  info.modified = {st.st_mtim.tv_sec, static_cast<std::int32_t>(st.st_mtim.tv_nsec)};
  info.volume = st.st_dev;
  info.index = st.st_ino;
  info.links = st.st_nlink;
  const bool dir = S_ISDIR(st.st_mode);
  std::uint32_t attrs = extra;
  if (dir) attrs |= kAttrDirectory;
  if (!(st.st_mode & S_IWUSR)) attrs |= kAttrReadOnly;
  if (S_ISLNK(st.st_mode)) {
    // Overrides the tag passed in, and must come before the reparse bit is derived from tag.
    tag = kTagSymlink;
  }
  if (tag != 0) attrs |= kAttrReparsePoint;
  // A fallback for an empty word only: a regular file of mode 0644 gets 0x20, but one of mode 0444
  // already has 0x1 and gets no archive bit.
  if (attrs == 0) attrs = S_ISREG(st.st_mode) ? kAttrArchive : kAttrNormal;
  info.attributes = attrs;
  info.reparseTag = tag;
  if (tag == kTagSymlink) {
    info.type = kTypeLink;
  } else if (tag == kTagMountPoint) {
    // The directory type bit is left out, so isDirectory() is false for a junction even though
    // kAttrDirectory stays in its attributes.
    info.type = kTypeIrregular;
  } else if (tag != 0 && tag != kTagDedup) {
    // A cloud-files folder gets 4 | 1 = 5: still a directory, though realDirectory refuses it for
    // its tag. A dedup tag falls through to the plain types below.
    info.type = kTypeIrregular | (dir ? static_cast<std::uint32_t>(kTypeDirectory) : 0u);
  } else if (dir) {
    info.type = kTypeDirectory;
  } else if (S_ISREG(st.st_mode)) {
    info.type = 0;
  } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
    info.type = kTypeDevice;
  } else if (S_ISFIFO(st.st_mode)) {
    info.type = kTypePipe;
  } else {
    info.type = kTypeSocket;
  }
  return info;
}

Result<FileInfo> infoOfDescriptor(int fd, std::string name) {
  struct stat st{};
  if (fstat(fd, &st) != 0) return fail(Failure::fromErrno(errno));
  std::uint32_t tag = 0;
  std::uint32_t extra = 0;
  // Linux allows user.* attributes on regular files and folders only, so other types skip the
  // lookup.
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
    // Most files carry no marker: one listing of the names answers for both then. An O_PATH
    // descriptor has it read through its /proc name.
    char names[512];
    ssize_t n = flistxattr(fd, names, sizeof names);
    if (n < 0 && errno == EBADF) {
      char proc[64];
      std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
      n = listxattr(proc, names, sizeof names);
    }
    const std::string_view listed(names, n > 0 ? static_cast<std::size_t>(n) : 0);
    const auto has = [&](std::string_view name) {
      if (n < 0) return true;  // unknown (a long list, say): read it
      for (std::size_t at = 0; at < listed.size();) {
        // The list is zero-terminated names laid end to end. Whole names are compared, so a longer
        // name with the same start does not match.
        const auto end = listed.find('\0', at);
        if (listed.substr(at, end - at) == name) return true;
        if (end == std::string_view::npos) break;
        at = end + 1;
      }
      return false;
    };
    if (has(kReparseXattr)) tag = readMarker(fd, kReparseXattr);
    if (has(kAttributesXattr)) extra = readMarker(fd, kAttributesXattr);
  }
  return infoFromStat(st, std::move(name), tag, extra);
}

Status setReparseMarker(const std::string& hostPath, std::uint32_t tag) { return setMarker(hostPath, kReparseXattr, tag); }

Status setAttributeMarker(const std::string& hostPath, std::uint32_t attributes) {
  return setMarker(hostPath, kAttributesXattr, attributes);
}

}  // namespace tarnwick::platform::fs
