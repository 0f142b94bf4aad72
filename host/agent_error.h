#pragma once
// Failures of the agent: fixed English texts, passed up unchanged. A failure made with
// wrap() keeps its cause attached, so callers test by kind or status, never by text.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "base/files/atomic_file.h"
#include "platform/fs/failure.h"

namespace tarnwick::host {

enum class ErrorKind {
  generic,
  notFound,
  permission,
  api,                    // a reply whose HTTP status is not 200; `status` holds it
  insecureHostDirectory,  // errInsecureHostDirectory
  canceled,
  configurationUnavailable,  // a module configuration read that failed
};

struct Error {
  ErrorKind kind = ErrorKind::generic;
  std::string message;
  int status = 0;
  std::shared_ptr<const Error> cause;

  // True when this failure or one it wraps is of `k`.
  bool is(ErrorKind k) const;
  // The first failure in the chain of kind `k`, or null.
  const Error* find(ErrorKind k) const;
};

Error makeError(std::string message, ErrorKind kind = ErrorKind::generic);
// "%w" in `format` is replaced by the cause's text; the cause stays attached.
Error wrap(std::string_view format, Error cause);
// The failure of a reply with another status than 200: "Support service returned HTTP %d".
Error apiError(int status);
// A state-file failure as the agent's: a missing file stays tellable as notFound.
Error fileError(const base::FileError& e);
// "<what>: <the system's reason>"; a missing file stays notFound and a refusal permission.
Error osError(std::string_view what, const platform::fs::Failure& failure);
// The distinguished failure of a settings folder that exists but is not private.
Error errInsecureHostDirectory();

template <typename T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message, ErrorKind kind = ErrorKind::generic) { return std::unexpected(makeError(std::move(message), kind)); }

}  // namespace tarnwick::host
