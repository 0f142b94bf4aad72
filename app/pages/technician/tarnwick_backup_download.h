#pragma once
// Pieces of the backup save routine that stand on their own.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class QUrl;

namespace tarnwick::app {

namespace backup_text {
inline constexpr std::string_view kPreparing = "Preparing backup download…";
inline constexpr std::string_view kFolderNotOpened = "Could not open the folder. The saved file location is shown above.";
}  // namespace backup_text

// "<received> of <total> MB", in mebibytes with one decimal.
std::string backupProgressText(std::uint64_t received, std::uint64_t total);

// Opens the folder that holds `saved` (links resolved); false when the file is gone or the
// system would not open it.
bool openBackupFolder(const std::string& saved, const std::function<bool(const QUrl&)>& open);

}  // namespace tarnwick::app
