#pragma once
// Pieces of the console's device actions that stand on their own: the request paths of
// one computer, the checks of outside links, and the rename and delete dialogs.
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/future.h"
#include "base/json/strict_json.h"

namespace tarnwick::app {

class ShellContext;

inline constexpr int kFolderPolls = 40;
inline constexpr int kDdnsPasses = 120;
inline constexpr int kRenameMaxCharacters = 100;

namespace device_action_text {
inline constexpr std::string_view kFolderTimedOut = "Folder request timed out";
inline constexpr std::string_view kInvalidDdns = "Invalid DDNS authorization";
inline constexpr std::string_view kOpenDdnsSignIn = "Open DDNS sign-in";
inline constexpr std::string_view kViewerClosed = "Viewer closed";
inline constexpr std::string_view kDdnsTimedOut = "DDNS setup timed out";
inline constexpr std::string_view kRequestNotValid = "The request could not be completed. Please try again.";
}  // namespace device_action_text

// "/api/devices/<id>" with the id as one encoded segment; nothing unless the record's
// `id` is a non-empty text.
std::optional<std::string> tarnwickDevicePath(const base::Json& record);

// siteName, else pcName, else `fallback`.
std::string tarnwickComputerTitle(const base::Json& record, std::string_view fallback);

// An https link to the dynamic-DNS dashboard's authorization page and nothing else.
bool ddnsAuthorizationLinkValid(std::string_view link, std::string_view dashboardHost);

// "Rename computer": the trimmed, non-empty name, or nothing when cancelled.
Future<std::string> showRenameComputerDialog(ShellContext& ctx, const std::string& current);
// "Delete computer?": true for Delete.
Future<bool> showDeleteComputerDialog(ShellContext& ctx, const std::string& siteName);

}  // namespace tarnwick::app
