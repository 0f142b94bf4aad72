#pragma once
// The folders a new file-transfer window opens on each side: the technician's local folder
// (the user's Downloads when none is set) and the remote user's Desktop, Downloads or
// Documents.
#include <functional>
#include <string>
#include <string_view>

namespace tarnwick::app {

inline constexpr const char* kTarnwickFileLocalFolder = "tarnwick-file-local-folder";
inline constexpr const char* kTarnwickFileRemoteFolder = "tarnwick-file-remote-folder";

// "Desktop", "Downloads" or "Documents" when the trimmed value is exactly one of them, else
// "Downloads".
std::string tarnwickRemoteFolder(std::string_view value);

// The user's Downloads folder; when the platform cannot say, the profile's Downloads (the
// relative path Downloads without a profile). Never fails; `debug` hears why it fell back.
std::string tarnwickLocalDownloads(const std::function<void(const std::string&)>& debug = {});

// The folder to open on one side: the trimmed folder (Downloads when empty), joined to base
// when relative, normalised under the side's rules.
std::string tarnwickInitialFolder(std::string_view base, std::string_view folder, bool isWindows);

}  // namespace tarnwick::app
