/*
 * Binds the runner to the core library's C exports and turns what they return into C++ values.
 * loadCoreLibrary has to succeed first, because takeCoreStrings calls two of the function pointers
 * without testing them. The other two exports may be absent, and their wrappers then fall back to
 * a default.
 */
#include "runner/core_library.h"

#include <array>

#include "platform/library/shared_library.h"
#include "runner/text_conversion.h"

namespace tarnwick::runner {

std::string coreLoadMessage(CoreLoadError error) {
  switch (error) {
    case CoreLoadError::LibraryMissing: return std::string("Failed to load ") + kCoreLibraryFile + ".";
    // The message names the export without its last word.
    case CoreLoadError::MainArgsMissing: return "Failed to get corvexa_core_main.";
    case CoreLoadError::FreeArgsMissing: return "Failed to get free_c_args.";
  }
  return {};
}

std::expected<CoreExports, CoreLoadError> loadCoreLibrary(const std::string& file) {
  // The core's exports are visible to what loads after it (the UI module binds to them).
  auto library = platform::library::SharedLibrary::open(file, true);
  if (!library) return std::unexpected(CoreLoadError::LibraryMissing);
  // A symbol that is not found becomes a null pointer, so required and optional exports can share
  // this lookup.
  auto find = [&](const char* symbol) { return (*library)->lookup(symbol).value_or(nullptr); };
  CoreExports core;
  core.coreMainArgs = reinterpret_cast<decltype(core.coreMainArgs)>(find("corvexa_core_main_args"));
  if (!core.coreMainArgs) return std::unexpected(CoreLoadError::MainArgsMissing);
  core.freeCArgs = reinterpret_cast<decltype(core.freeCArgs)>(find("free_c_args"));
  if (!core.freeCArgs) return std::unexpected(CoreLoadError::FreeArgsMissing);
  // From here on a null result is kept instead of reported.
  core.isDisableInstallation = reinterpret_cast<decltype(core.isDisableInstallation)>(find("corvexa_is_disable_installation"));
  core.getAppName = reinterpret_cast<decltype(core.getAppName)>(find("get_corvexa_app_name"));
  return core;
}

std::optional<std::vector<std::string>> takeCoreStrings(const CoreExports& core) {
  int32_t count = 0;
  char** array = core.coreMainArgs(&count);
  if (!array) return std::nullopt;
  std::vector<std::string> strings;
  // A null entry becomes an empty string, so the later ones keep their positions.
  for (int32_t i = 0; i < count; ++i) strings.emplace_back(array[i] ? array[i] : "");
  // The core allocated the array, so it goes back to the core's own release function with the same
  // count.
  core.freeCArgs(array, count);
  return strings;
}

bool installationDisabled(const CoreExports& core) { return core.isDisableInstallation && core.isDisableInstallation() != 0; }

std::string applicationName(const CoreExports& core) {
  constexpr int32_t kCapacity = 512;
  std::string name = "Corvexa";
  if (!core.getAppName) return name;
  std::array<char16_t, kCapacity + 1> buffer{};  // one spare unit keeps the text terminated
  // The core is told of 512 units while the zeroed buffer has 513, so even a completely filled one
  // ends in a zero.
  if (core.getAppName(buffer.data(), kCapacity) != 0) return name;
  std::u16string wide(buffer.data());
  // A name that does not convert to UTF-8 gives way to the default.
  return utf16ToUtf8(wide).value_or(name);
}

}  // namespace tarnwick::runner
