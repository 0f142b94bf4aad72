#include "base/files/atomic_file.h"

#include "base/files/unique_fd.h"

#include <cerrno>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::base {
namespace {

std::string errnoText(std::string_view what, const std::filesystem::path& p) {
  return std::string(what) + " " + p.string() + ": " + std::strerror(errno);
}


}  // namespace

std::expected<void, std::string> writeFileAtomic(const std::filesystem::path& path, std::string_view data, mode_t mode) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return std::unexpected("refusing to write through a link: " + path.string());
  auto dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::random_device rd;
  auto tmp = dir / ("." + path.filename().string() + ".tmp" + std::to_string(rd()));
  base::UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (fd.get() < 0) return std::unexpected(errnoText("cannot create", tmp));
  if (::fchmod(fd.get(), mode) != 0) { ::unlink(tmp.c_str()); return std::unexpected(errnoText("cannot set mode of", tmp)); }
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd.get(), data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto e = errnoText("cannot write", tmp);
      ::unlink(tmp.c_str());
      return std::unexpected(e);
    }
    off += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) { auto e = errnoText("cannot flush", tmp); ::unlink(tmp.c_str()); return std::unexpected(e); }
  ::close(fd.release());
  if (::rename(tmp.c_str(), path.c_str()) != 0) { auto e = errnoText("cannot replace", path); ::unlink(tmp.c_str()); return std::unexpected(e); }
  base::UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() >= 0) ::fsync(dfd.get());
  return {};
}

std::expected<std::string, std::string> readFileLimited(const std::filesystem::path& path, std::size_t maxBytes) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::unexpected(std::string(kFileNotFound));
    return std::unexpected(errnoText("cannot open", path));
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errnoText("cannot stat", path));
  if (!S_ISREG(st.st_mode)) return std::unexpected("not a regular file: " + path.string());
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errnoText("cannot read", path));
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > maxBytes) return std::unexpected(path.filename().string() + " exceeds " + std::to_string(maxBytes) + " bytes");
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::expected<void, std::string> removeFileIfExists(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(errnoText("cannot remove", path));
  return {};
}

}  // namespace tarnwick::base
