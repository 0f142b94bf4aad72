#pragma once
// Dynamic libraries opened by name or path and kept loaded for the life of the process
// (other windows and the library's own threads may still be running its code).
#include <expected>
#include <memory>
#include <string>

namespace tarnwick::platform::library {

// The platform's file name of the remote-desktop core that the runner and every
// window open.
inline constexpr const char* kCoreLibraryFile = "libcorvexa.so";

class SharedLibrary {
 public:
  // Opens by the loader's search path, or by path when `name` has a folder in it. With
  // `exportSymbols`, libraries opened later can bind to this one's exports.
  static std::expected<std::shared_ptr<SharedLibrary>, std::string> open(const std::string& name, bool exportSymbols = false);

  // The export's address, or the loader's text for why there is none.
  std::expected<void*, std::string> lookup(const char* symbol) const;
  const std::string& name() const { return _name; }

 private:
  SharedLibrary(void* handle, std::string name) : _handle(handle), _name(std::move(name)) {}
  void* _handle = nullptr;
  std::string _name;
};

}  // namespace tarnwick::platform::library
