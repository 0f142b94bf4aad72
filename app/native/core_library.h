#pragma once
// The opened core library: symbol lookup by name. Shared by the binding's wire object.
#include <expected>
#include <memory>
#include <string>

class QLibrary;

namespace tarnwick::app {

// The platform's file name of the core library that every window opens.
inline constexpr const char* kCoreLibraryName = "libcorvexa.so";

class CoreLibrary {
 public:
  // Opens the library by name (the loader's search path) or by path.
  static std::expected<std::shared_ptr<CoreLibrary>, std::string> open(const std::string& name = kCoreLibraryName);
  ~CoreLibrary();

  // The export's address, or the loader's lookup error.
  std::expected<void*, std::string> lookup(const char* symbol) const;
  const std::string& name() const { return _name; }

 private:
  CoreLibrary(std::unique_ptr<QLibrary> library, std::string name);
  std::unique_ptr<QLibrary> _library;
  std::string _name;
};

}  // namespace tarnwick::app
