#pragma once
// The installer's signature verdict and the silent install, both as PowerShell scripts,
// and the markers that tell the agent and the viewer flow that an install failed.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "platform/fs/held_folder.h"
#include "updater/context.h"
#include "updater/manifest.h"

namespace tarnwick::updater {

inline constexpr std::string_view kFailureMarkerContent = "Update did not complete";

// The product names that an installer's version resource may carry, as a script list.
std::optional<std::string_view> acceptedProductNames(std::string_view product);

std::string signatureCheckScriptText(std::string_view packagePath, std::string_view identity, std::string_view productNames, std::string_view version);
std::string installScriptText(pid_t waitPid, std::string_view installerPath, bool elevate, bool hostProduct);

// Checks the installer held open as `package` of the held release folder.
std::expected<void, std::string> VerifyNative(const Context& ctx, const platform::fs::HeldFolder& folder, const platform::fs::OpenFile& package,
                                              const Manifest& manifest);

// Re-validates the stage and runs its installer; a failed Host install leaves
// update-failed.json in the agent's data folder. `installRan`, when given, tells whether
// the installer was started: a failure before it (a stage that is gone or no longer
// valid) installed nothing.
std::expected<void, std::string> Apply(const Context& ctx, const std::filesystem::path& folder, std::string_view product, std::string_view unused, pid_t waitPid,
                                       bool* installRan = nullptr);

void ReopenAfterFailure(const Context& ctx, std::string_view unused);

// Failed-install markers are kept per product, so that consuming one product's marker
// never reports or loses the other's.
std::filesystem::path failureMarkerPath(const std::filesystem::path& cacheRoot, std::string_view product);
void SaveFailure(std::string_view product);
bool TakeFailure(std::string_view product);
bool failurePending(std::string_view product);

}  // namespace tarnwick::updater
