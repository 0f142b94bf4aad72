#pragma once
// Errors that escape asynchronous work with no one left to receive them: a task that nobody
// awaits, a continuation run when a result completes. The process has one hook for them;
// installing a hook hands back the one it replaced, so a hook can pass the error on. A hook
// answers whether it handled the error; an error no hook handled is printed to the error
// output.
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

namespace tarnwick::app {

struct UncaughtAsyncError {
  std::string typeName;  // the error's own type name, without its namespaces ("runtime_error")
  std::string text;      // what the error says of itself
  std::optional<std::string> stack;
};

using AsyncErrorHook = std::function<bool(const UncaughtAsyncError&)>;

// Installs `hook` (none: no hook) and returns the one it replaces.
AsyncErrorHook exchangeAsyncErrorHook(AsyncErrorHook hook);

// Hands an error that nobody will receive to the hook, or prints it when it is not handled.
void reportUncaughtAsyncError(std::exception_ptr error);

// The type name and text of an error, as the hook receives them.
UncaughtAsyncError describeAsyncError(std::exception_ptr error);

// Lets `task` run to its end with nobody awaiting it; an error it ends with is reported.
void runDetached(QCoro::Task<void> task);
// The same for a task whose value nobody wants.
template <class T>
void runDetached(QCoro::Task<T> task) {
  runDetached([](QCoro::Task<T> t) -> QCoro::Task<void> { (void)co_await std::move(t); }(std::move(task)));
}

}  // namespace tarnwick::app
