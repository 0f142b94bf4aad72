#pragma once
// Failures as values that keep what they wrap, so callers test them by kind or by
// identity through any chain of wrapping, never by their text.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::platform::fs {

// The platform's standard file failure kinds.
enum class FailureKind {
  Other,
  NotFound,
  Permission,
  Invalid,
  Closed,
  EndOfData,
  UnexpectedEnd,
  Exists,
  Cancelled,
  DeadlineExceeded,
};

// What a failure may carry for callers that know its type, found through any wrapping.
struct FailureDetail {
  virtual ~FailureDetail() = default;
};

class Failure {
 public:
  // A failure with its own text and no cause.
  explicit Failure(std::string text, FailureKind kind = FailureKind::Other, std::uint32_t win32 = 0);

  // A failure of the platform's standard kind, with its usual text.
  static Failure ofKind(FailureKind kind);
  // A failure from an errno value; it carries the matching Windows error code.
  static Failure fromErrno(int err);
  // A failure carrying a Windows error code (kind derived from the code).
  static Failure fromWin32(std::uint32_t code);
  // "<op> <path>: <cause>", wrapping cause (the platform's path failure).
  static Failure path(std::string_view op, std::string_view path, const Failure& cause);
  // `format` with "%w" replaced by cause's text; cause stays attached.
  static Failure wrap(std::string_view format, const Failure& cause);
  // The same, carrying `detail`.
  static Failure wrap(std::string_view format, const Failure& cause, std::shared_ptr<const FailureDetail> detail);

  const std::string& message() const;
  FailureKind kind() const;
  std::uint32_t win32() const;
  // The failure this one directly wraps, if any.
  std::optional<Failure> cause() const;

  // True when this failure or any failure it wraps is `target` itself (the same
  // value, or a copy of it).
  bool is(const Failure& target) const;
  // True when this failure or any it wraps has the kind.
  bool hasKind(FailureKind kind) const;
  // True when this failure or any it wraps carries the Windows error code.
  bool hasWin32(std::uint32_t code) const;
  // The outermost detail of type T that this failure or any it wraps carries, or null;
  // it lives as long as the failure.
  template <class T>
  const T* detail() const {
    for (const FailureDetail* d : details())
      if (const auto* t = dynamic_cast<const T*>(d)) return t;
    return nullptr;
  }

 private:
  struct Node;
  explicit Failure(std::shared_ptr<const Node> node);
  std::vector<const FailureDetail*> details() const;
  std::shared_ptr<const Node> node_;
};

template <class T>
using Result = std::expected<T, Failure>;
using Status = std::expected<void, Failure>;

inline std::unexpected<Failure> fail(Failure f) { return std::unexpected<Failure>(std::move(f)); }
inline std::unexpected<Failure> fail(FailureKind kind) { return std::unexpected<Failure>(Failure::ofKind(kind)); }

// Windows error codes that the system tests for.
inline constexpr std::uint32_t kWinFileNotFound = 2;
inline constexpr std::uint32_t kWinPathNotFound = 3;
inline constexpr std::uint32_t kWinAccessDenied = 5;
inline constexpr std::uint32_t kWinSharingViolation = 32;
inline constexpr std::uint32_t kWinLockViolation = 33;
inline constexpr std::uint32_t kWinBadNetPath = 53;
inline constexpr std::uint32_t kWinInvalidParameter = 87;
inline constexpr std::uint32_t kWinNoToken = 1008;

}  // namespace tarnwick::platform::fs
