/*
 * Builds the agent's failures and searches them. Lower-level file and system failures are reduced
 * to the few kinds callers test for, and wrap() links failures into a chain that find() and is()
 * walk from the outermost inwards.
 */
#include "host/agent_error.h"

namespace tarnwick::host {

const Error* Error::find(ErrorKind k) const {
  for (const Error* e = this; e != nullptr; e = e->cause.get()) {
    if (e->kind == k) return e;
  }
  return nullptr;
}

bool Error::is(ErrorKind k) const { return find(k) != nullptr; }

Error makeError(std::string message, ErrorKind kind) {
  Error e;
  e.kind = kind;
  e.message = std::move(message);
  return e;
}

Error fileError(const base::FileError& e) {
  return makeError(e.message, e.code == base::FileCode::notFound ? ErrorKind::notFound : ErrorKind::generic);
}

Error osError(std::string_view what, const platform::fs::Failure& failure) {
  using platform::fs::FailureKind;
  // NotFound is tested first, so a failure that has both kinds is reported as notFound.
  ErrorKind kind = failure.hasKind(FailureKind::NotFound) ? ErrorKind::notFound
                   : failure.hasKind(FailureKind::Permission) ? ErrorKind::permission
                                                              : ErrorKind::generic;
  return makeError(std::string(what) + ": " + failure.message(), kind);
}

// The new outer failure keeps kind generic and status 0, so a test for the cause's kind or status
// has to go through is() or find().
Error wrap(std::string_view format, Error cause) {
  std::string text(format);
  // Only the first "%w" is replaced, and this must come before the move of `cause` below, which
  // empties its message.
  if (auto at = text.find("%w"); at != std::string::npos) text.replace(at, 2, cause.message);
  Error e;
  e.message = std::move(text);
  e.cause = std::make_shared<const Error>(std::move(cause));
  return e;
}

Error apiError(int status) {
  Error e;
  e.kind = ErrorKind::api;
  e.status = status;
  e.message = "Support service returned HTTP " + std::to_string(status);
  return e;
}

Error errInsecureHostDirectory() {
  return makeError("existing Host settings directory is not private; an administrator must inspect it before installation", ErrorKind::insecureHostDirectory);
}

}  // namespace tarnwick::host
