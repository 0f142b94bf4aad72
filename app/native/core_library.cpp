#include "app/native/core_library.h"

#include <QLibrary>

#include <algorithm>

namespace tarnwick::app {

std::expected<std::shared_ptr<CoreLibrary>, std::string> CoreLibrary::open(const std::string& name) {
  auto library = std::make_unique<QLibrary>(QString::fromStdString(name));
  if (!library->load()) return std::unexpected(library->errorString().toStdString());
  return std::shared_ptr<CoreLibrary>(new CoreLibrary(std::move(library), name));
}

CoreLibrary::CoreLibrary(std::shared_ptr<QLibrary> library, std::string name)
    : _library(std::move(library)), _name(std::move(name)) {}

// The library stays loaded: other windows and the core's own threads still use it.
CoreLibrary::~CoreLibrary() = default;

std::shared_ptr<CoreLibrary> CoreLibrary::withoutExportsForTesting(std::shared_ptr<CoreLibrary> library,
                                                                 std::vector<std::string> hidden) {
  std::shared_ptr<CoreLibrary> copy(new CoreLibrary(library->_library, library->_name));
  copy->_hidden = std::move(hidden);
  return copy;
}

std::expected<void*, std::string> CoreLibrary::lookup(const char* symbol) const {
  for (const auto& name : _hidden)
    if (name == symbol) return std::unexpected("Failed to lookup symbol '" + name + "': undefined symbol: " + name);
  auto address = _library->resolve(symbol);
  if (!address)
    return std::unexpected("Failed to lookup symbol '" + std::string(symbol) + "': " + _library->errorString().toStdString());
  return reinterpret_cast<void*>(address);
}

}  // namespace tarnwick::app
