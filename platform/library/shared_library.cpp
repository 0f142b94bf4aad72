/*
 * Wraps a dlopen handle in a shared object whose lookups turn the loader's errors into text; the
 * handle stays open even after the object is gone.
 */
#include "platform/library/shared_library.h"

#include <dlfcn.h>

namespace tarnwick::platform::library {

std::expected<std::shared_ptr<SharedLibrary>, std::string> SharedLibrary::open(const std::string& name, bool exportSymbols) {
  // Never closed: see the header.
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | (exportSymbols ? RTLD_GLOBAL : RTLD_LOCAL));
  if (!handle) {
    const char* why = ::dlerror();
    return std::unexpected("Cannot load library " + name + ": " + (why ? why : "unknown error"));
  }
  return std::shared_ptr<SharedLibrary>(new SharedLibrary(handle, name));
}

// dlerror is cleared first so that the text read afterwards belongs to this lookup; an export
// whose address is null counts as a failure.
std::expected<void*, std::string> SharedLibrary::lookup(const char* symbol) const {
  ::dlerror();
  void* address = ::dlsym(_handle, symbol);
  if (address) return address;
  const char* why = ::dlerror();
  return std::unexpected(std::string(why ? why : "undefined symbol: " + std::string(symbol)));
}

}  // namespace tarnwick::platform::library
