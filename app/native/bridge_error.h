#pragma once
// The one error type of the core bridge, and the result type of every core call.
#include <expected>
#include <string>

#include "engine/bridge/posted_value.h"

namespace tarnwick::app {

struct BridgeError {
  enum class Kind {
    Core,            // the core answered with an error (async error envelope, or a failed sync call)
    TypeMismatch,    // the payload does not have the type the call's decoder expects
    Unsupported,     // an envelope whose action is none of 0, 1 and 2
    Decode,          // a structured payload that cannot be read (cursor shape, stream item)
    MissingExport,   // the core library lacks the export the call needs
    Encoding,        // an argument could not be encoded (a malformed session id)
    AlreadyBound,    // a second binding in the same UI instance
  };

  Kind kind = Kind::Core;
  std::string code;     // the core's code, "EXECUTE_SYNC" or "EXECUTE_SYNC_ABORT"; empty for UI-side errors
  std::string message;
  engine::PostedValue details;

  static BridgeError core(std::string code, std::string message, engine::PostedValue details = {});
  static BridgeError typeMismatch(std::string_view expected, const engine::PostedValue& got);
  static BridgeError of(Kind kind, std::string message);

  // "code: message" when there is a code, else the message.
  std::string toString() const;
};

template <typename T>
using BridgeResult = std::expected<T, BridgeError>;

inline constexpr const char* kExecuteSync = "EXECUTE_SYNC";
inline constexpr const char* kExecuteSyncAbort = "EXECUTE_SYNC_ABORT";

}  // namespace tarnwick::app
