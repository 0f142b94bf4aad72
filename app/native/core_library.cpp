#include "app/native/core_library.h"

#include <QLibrary>

namespace tarnwick::app {

std::expected<std::shared_ptr<CoreLibrary>, std::string> CoreLibrary::open(const std::string& name) {
  auto library = std::make_unique<QLibrary>(QString::fromStdString(name));
  if (!library->load()) return std::unexpected(library->errorString().toStdString());
  return std::shared_ptr<CoreLibrary>(new CoreLibrary(std::move(library), name));
}

CoreLibrary::CoreLibrary(std::unique_ptr<QLibrary> library, std::string name)
    : _library(std::move(library)), _name(std::move(name)) {}

// The library stays loaded: other windows and the core's own threads still use it.
CoreLibrary::~CoreLibrary() = default;

std::expected<void*, std::string> CoreLibrary::lookup(const char* symbol) const {
  auto address = _library->resolve(symbol);
  if (!address)
    return std::unexpected("Failed to lookup symbol '" + std::string(symbol) + "': " + _library->errorString().toStdString());
  return reinterpret_cast<void*>(address);
}

}  // namespace tarnwick::app
