#include "app/shell/async_errors.h"

#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <mutex>
#include <typeinfo>

#include "app/native/lifetime.h"

namespace tarnwick::app {

namespace {

std::mutex& hookMutex() {
  static std::mutex m;
  return m;
}

AsyncErrorHook& installedHook() {
  static AsyncErrorHook hook;
  return hook;
}

// "std::runtime_error" -> "runtime_error"; the namespaces say where the type lives, not what
// went wrong.
std::string typeNameOf(const std::type_info* type) {
  if (!type) return "unknown";
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                   std::free);
  std::string name = status == 0 && demangled ? demangled.get() : type->name();
  if (const auto cut = name.rfind("::"); cut != std::string::npos && name.find('<') == std::string::npos)
    name = name.substr(cut + 2);
  return name;
}

QCoro::Task<void> awaitAndReport(QCoro::Task<void> task) {
  try {
    co_await std::move(task);
  } catch (const LifetimeEnded&) {
    // Its owner went while it waited: it ended as it should, there is nothing to report.
  } catch (...) {
    reportUncaughtAsyncError(std::current_exception());
  }
}

}  // namespace

AsyncErrorHook exchangeAsyncErrorHook(AsyncErrorHook hook) {
  std::lock_guard lock(hookMutex());
  std::swap(installedHook(), hook);
  return hook;
}

UncaughtAsyncError describeAsyncError(std::exception_ptr error) {
  UncaughtAsyncError out;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    out.typeName = typeNameOf(&typeid(e));
    out.text = e.what();
  } catch (...) {
    out.typeName = typeNameOf(abi::__cxa_current_exception_type());
  }
  return out;
}

void reportUncaughtAsyncError(std::exception_ptr error) {
  if (!error) return;
  const UncaughtAsyncError described = describeAsyncError(error);
  AsyncErrorHook hook;
  {
    std::lock_guard lock(hookMutex());
    hook = installedHook();
  }
  bool handled = false;
  // A hook that fails itself must not take the error it was given with it.
  try {
    handled = hook && hook(described);
  } catch (...) {
    handled = false;
  }
  if (!handled) {
    std::fprintf(stderr, "Uncaught async error (%s): %s\n", described.typeName.c_str(), described.text.c_str());
    std::fflush(stderr);
  }
}

void runDetached(QCoro::Task<void> task) {
  // The wrapper's own task may go at once: its frame lives until the work ends.
  (void)awaitAndReport(std::move(task));
}

}  // namespace tarnwick::app
