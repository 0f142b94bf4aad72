/*
 * Answers which drive letters exist and who may see them, from two sources: a folder named by the
 * letter under the system root makes a drive exist, and the optional drives.json adjusts its type
 * and visibility. Public calls read that state afresh and keep no cache, so an edit shows at the
 * next call. Visibility is judged by the calling thread's file-system uid, so the answers change
 * while the thread impersonates a user.
 */
#include "platform/session/drives.h"

#include <array>
#include <optional>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "base/files/atomic_file.h"
#include "base/json/strict_json.h"
#include "platform/fs/windows_paths.h"
#include "platform/session/thread_identity.h"

namespace tarnwick::platform::session {

namespace {

struct DriveSetting {
  DriveType type = DriveType::Fixed;
  // No value means the drive is visible to everybody, while an empty list hides it from everybody.
  std::optional<std::vector<std::uint32_t>> users;
  bool serviceDenied = false;
};

DriveType typeFromText(const std::string& t) {
  if (t == "unknown") return DriveType::Unknown;
  if (t == "noroot") return DriveType::NoRootDir;
  if (t == "removable") return DriveType::Removable;
  if (t == "network") return DriveType::Remote;
  if (t == "cdrom") return DriveType::CdRom;
  if (t == "ramdisk") return DriveType::RamDisk;
  return DriveType::Fixed;
}

DriveSetting parseSetting(const base::Json& entry) {
  DriveSetting s;
  if (!entry.is_object()) return s;
  if (auto t = entry.find("type"); t != entry.end() && t->is_string()) s.type = typeFromText(t->get<std::string>());
  if (auto u = entry.find("users"); u != entry.end() && u->is_array()) {
    std::vector<std::uint32_t> users;
    // Entries that are not unsigned numbers are skipped, but the list still counts as set: ["ann"]
    // becomes an empty list and hides the drive from every uid.
    for (const auto& v : *u)
      if (v.is_number_unsigned()) users.push_back(v.get<std::uint32_t>());
    s.users = users;
  }
  if (auto d = entry.find("serviceDenied"); d != entry.end() && d->is_boolean()) s.serviceDenied = d->get<bool>();
  return s;
}

// The settings of every drive letter, read once per query.
std::array<DriveSetting, 26> loadSettings() {
  std::array<DriveSetting, 26> all{};
  auto text = base::readFileLimited(fs::systemRoot() / "drives.json", 64 * 1024);
  // A file that can't be read within the size limit, or that fails to parse, leaves all 26 letters
  // as fixed drives open to everybody.
  if (!text) return all;
  auto json = base::parseStrict(*text);
  if (!json) return all;
  for (char c = 'A'; c <= 'Z'; ++c)
    if (auto it = json->find(std::string(1, c)); it != json->end()) all[static_cast<std::size_t>(c - 'A')] = parseSetting(*it);
  return all;
}

char upperLetter(char letter) { return (letter >= 'a' && letter <= 'z') ? static_cast<char>(letter - 32) : letter; }

DriveSetting settingFor(char letter) {
  letter = upperLetter(letter);
  if (letter < 'A' || letter > 'Z') return {};
  return loadSettings()[static_cast<std::size_t>(letter - 'A')];
}

bool driveFolderExists(char letter) {
  letter = upperLetter(letter);
  if (letter < 'A' || letter > 'Z') return false;
  std::error_code ec;
  return std::filesystem::is_directory(fs::systemRoot() / std::string(1, letter), ec);
}

bool visibleTo(const DriveSetting& s, std::uint32_t uid) {
  if (!s.users) return true;
  for (auto u : *s.users)
    if (u == uid) return true;
  return false;
}

}  // namespace

fs::Result<std::uint32_t> logicalDrives() {
  std::uint32_t bits = 0;
  const std::uint32_t uid = threadFsUid();
  const auto settings = loadSettings();
  for (char c = 'A'; c <= 'Z'; ++c) {
    if (!driveFolderExists(c)) continue;
    // C: has index 2, so it sets bit 1u << 2, which is 4; A: and C: together give 5.
    if (visibleTo(settings[static_cast<std::size_t>(c - 'A')], uid)) bits |= 1u << (c - 'A');
  }
  return bits;
}

DriveType driveType(char letter) {
  if (!driveFolderExists(letter)) return DriveType::NoRootDir;
  return settingFor(letter).type;
}

// Looks only at the settings, so a letter without a folder is not refused here; driveType reports
// that case.
fs::Status checkDriveRootAccess(char letter) {
  const auto s = settingFor(letter);
  const std::uint32_t uid = threadFsUid();
  if (!visibleTo(s, uid) || (uid == 0 && s.serviceDenied)) return fs::fail(fs::FailureKind::Permission);
  return {};
}

}  // namespace tarnwick::platform::session
