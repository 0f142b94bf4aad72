/*
 * Opens the core library through the platform loader and resolves its exports by name, turning
 * loader failures into error text. Objects are handed out as shared pointers, and a testing copy
 * adds a list of names that lookup refuses.
 */
#include "app/native/core_library.h"

#include <algorithm>

namespace tarnwick::app {

std::expected<std::shared_ptr<CoreLibrary>, std::string> CoreLibrary::open(const std::string& name) {
  auto library = platform::library::SharedLibrary::open(name);
  if (!library) return std::unexpected(library.error());
  // The constructor is private, so make_shared cannot reach it and new is used here.
  return std::shared_ptr<CoreLibrary>(new CoreLibrary(std::move(*library), name));
}

CoreLibrary::CoreLibrary(std::shared_ptr<platform::library::SharedLibrary> library, std::string name)
    : _library(std::move(library)), _name(std::move(name)) {}

// The library stays loaded: other windows and the core's own threads still use it.
CoreLibrary::~CoreLibrary() = default;

std::shared_ptr<CoreLibrary> CoreLibrary::withoutExportsForTesting(std::shared_ptr<CoreLibrary> library,
                                                                 std::vector<std::string> hidden) {
  // Both objects share one loaded library; the hidden list goes into the copy alone, so the source
  // object's lookups do not change.
  std::shared_ptr<CoreLibrary> copy(new CoreLibrary(library->_library, library->_name));
  copy->_hidden = std::move(hidden);
  return copy;
}

std::expected<void*, std::string> CoreLibrary::lookup(const char* symbol) const {
  for (const auto& name : _hidden)
    if (name == symbol) return std::unexpected("Failed to lookup symbol '" + name + "': undefined symbol: " + name);
  auto address = _library->lookup(symbol);
  if (!address) return std::unexpected("Failed to lookup symbol '" + std::string(symbol) + "': " + address.error());
  return *address;
}

}  // namespace tarnwick::app
