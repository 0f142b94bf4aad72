#pragma once
// "Choose backup folder on remote computer": the Host's local drives and folders, one
// listing at a time as the Host's agent answers them through the service. A drive root
// cannot be chosen.
#include <functional>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "app/shell/future.h"
#include "app/service/tarnwick_api.h"

namespace tarnwick::app {

class ShellContext;

namespace folder_picker_text {
inline constexpr std::string_view kTitle = "Choose backup folder on remote computer";
inline constexpr std::string_view kUnavailable = "This folder is unavailable.";
inline constexpr std::string_view kOffline = "Could not read folders. Check that the computer is online and try again.";
inline constexpr std::string_view kTruncated = "Folder list is too large; showing the first 200 folders.";
}  // namespace folder_picker_text

using TarnwickListFolders = std::function<QCoro::Task<TarnwickResult<base::Json>>(std::string path)>;

// The folder one step up: up to the last backslash when that stands at index 3 or later,
// else the drive root.
std::string dunmereParentFolder(const std::string& path);

// The chosen folder; none when cancelled.
Future<std::string> showDunmereFolderPicker(ShellContext& ctx, TarnwickListFolders listFolders);

}  // namespace tarnwick::app
