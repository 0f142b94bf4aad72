#pragma once
// What the menu builders share: the session while it is open, permissions, translations,
// version tests and the window-wide values kept in the window's registry.
#include <memory>
#include <string>

#include "app/shell/common.h"
#include "app/shell/shell_context.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/native/corvexa_impl.h"

namespace tarnwick::app::toolbar_detail {

// The session while it exists and is not closed, with its core binding.
struct Open {
  models::FFI* ffi = nullptr;
  CorvexaImpl* core = nullptr;
  explicit operator bool() const { return ffi && core; }
};

inline Open openSession(const LifetimePtr<models::FFI>& weak) {
  Open o;
  o.ffi = weak.get();
  if (o.ffi && o.ffi->closed()) o.ffi = nullptr;
  if (o.ffi) o.core = o.ffi->core();
  if (!o.core) o.ffi = nullptr;
  return o;
}

// A permission counts as granted unless the peer refused it.
inline bool granted(const models::FfiModel& model, const std::string& permission) {
  const auto it = model.permissions.find(permission);
  return it == model.permissions.end() || it->second;
}

inline bool isDefault(const models::FFI& ffi) { return ffi.connType == models::ConnType::defaultConn; }

// The peer's version is at least `least` (an unknown version is not).
inline bool versionAtLeast(ShellContext& ctx, const std::string& version, const std::string& least) {
  if (version.empty()) return false;
  auto cmp = versionCmp(ctx, version, least);
  return cmp && *cmp >= 0;
}

// One object of the window, made on first use.
template <class T>
std::shared_ptr<T> windowValue(ShellContext& ctx, const std::string& tag) {
  auto found = ctx.registry.find<T>(tag);
  if (!found) {
    found = std::make_shared<T>();
    ctx.registry.put(tag, found, /*permanent=*/true);
  }
  return found;
}

inline std::string errorText(const BridgeError& e) { return e.toString(); }

}  // namespace tarnwick::app::toolbar_detail
