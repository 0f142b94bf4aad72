#pragma once
// Folders that hold installers run with full privileges: created with a protected
// access list, refused when linked, foreign-owned or writable by others, and locked
// again to exactly the private list before use.
#include <expected>
#include <filesystem>
#include <string>

#include "platform/fs/held_folder.h"
#include "platform/security/security_descriptor.h"

namespace tarnwick::updater {

struct TokenUser {
  std::string sid;
  bool isLocalSystem() const;
};

std::expected<TokenUser, std::string> currentProcessUser();

// ProgramData for Local System, else the user's LocalAppData.
std::expected<std::filesystem::path, std::string> cacheBaseDir();

// Full access for Local System and Administrators, and for `sid` too unless it is one of them.
std::expected<platform::security::SecurityDescriptor, std::string> updateDirectoryDescriptor(const std::string& sid);

// The owner, group and mode that hold a private descriptor on this platform.
std::expected<platform::security::PosixSecurity, platform::security::SystemError> privatePosixForm(const platform::security::SecurityDescriptor& descriptor);

// Creates one folder secured with `descriptor`; fails with EEXIST when it exists.
std::expected<void, platform::security::SystemError> createDirectoryPrivately(const std::filesystem::path& path, const platform::security::SecurityDescriptor& descriptor);

// Creates the folder and missing parents with `descriptor`; an existing folder is left as it is.
std::expected<void, std::string> createPrivateDirectoryTree(const std::filesystem::path& path, const platform::security::SecurityDescriptor& descriptor);

std::expected<void, std::string> makePrivateDirectory(const std::filesystem::path& path);

// Proves the folder private (a real folder, trusted owner, no untrusted writer) and then
// replaces its access list with the private one.
std::expected<void, std::string> secureDirectory(const std::filesystem::path& path);
std::expected<void, std::string> secureDirectory(const platform::fs::HeldFolder& folder);

// Who may own the folders on the way to an update folder: Local System and the process
// user; the Administrators group may also write.
platform::fs::FolderTrust updateFolderTrust();
// Owner, group and mode of a private folder this process creates.
std::expected<platform::fs::FolderCreation, std::string> privateFolderCreation();
// The message of a refused folder walk towards `target`.
std::string folderRefusalMessage(const platform::fs::FolderError& error, const std::filesystem::path& target);

// True when both paths name the same existing folder, spelled alike apart from case.
bool samePath(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tarnwick::updater
