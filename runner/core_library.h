#pragma once
// The core library and the four start-up exports the runner looks up by name.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/library/shared_library.h"

namespace tarnwick::runner {

// The file the runner loads, found by the system's library search.
inline constexpr const char* kCoreLibraryFile = platform::library::kCoreLibraryFile;

struct CoreExports {
  char** (*coreMainArgs)(int32_t* count) = nullptr;
  void (*freeCArgs)(char** args, int32_t count) = nullptr;
  int32_t (*isDisableInstallation)() = nullptr;          // optional
  int32_t (*getAppName)(char16_t* buffer, int32_t capacity) = nullptr;  // optional
};

enum class CoreLoadError { LibraryMissing, MainArgsMissing, FreeArgsMissing };

// The message the runner prints for a load failure.
std::string coreLoadMessage(CoreLoadError error);

// Loads the library for the life of the process and looks up its exports.
std::expected<CoreExports, CoreLoadError> loadCoreLibrary(const std::string& file = kCoreLibraryFile);

// Asks the core to handle the command line: none when it did; else its strings
// (the array is released right after copying).
std::optional<std::vector<std::string>> takeCoreStrings(const CoreExports& core);

bool installationDisabled(const CoreExports& core);

// "Corvexa" unless the core supplies a name.
std::string applicationName(const CoreExports& core);

}  // namespace tarnwick::runner
