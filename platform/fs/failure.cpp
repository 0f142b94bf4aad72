/*
 * Keeps each failure as a handle on an immutable, shared Node, so a copy shares the node of its
 * source. Errno values and Windows codes are sorted into a kind and a code once, when the node is
 * made. Wrapping adds a new node in front whose cause points at the old one. The chain tests and
 * details() then walk those cause links from the outermost node inward.
 */
#include "platform/fs/failure.h"

#include <cerrno>
#include <cstring>
#include <optional>

namespace tarnwick::platform::fs {

struct Failure::Node {
  std::string text;
  FailureKind kind = FailureKind::Other;
  std::uint32_t win32 = 0;
  std::shared_ptr<const Node> cause;
  std::shared_ptr<const FailureDetail> detail;
};

namespace {

std::string_view kindText(FailureKind kind) {
  switch (kind) {
    case FailureKind::NotFound: return "file does not exist";
    case FailureKind::Permission: return "permission denied";
    case FailureKind::Invalid: return "invalid argument";
    case FailureKind::Closed: return "file already closed";
    case FailureKind::EndOfData: return "EOF";
    case FailureKind::UnexpectedEnd: return "unexpected EOF";
    case FailureKind::Exists: return "file already exists";
    case FailureKind::Cancelled: return "context canceled";
    case FailureKind::DeadlineExceeded: return "context deadline exceeded";
    case FailureKind::Other: break;
  }
  return "failure";
}

// Gives 0 where no Windows code is listed. This table and kindFromErrno are separate: ENOTDIR
// carries code 3 here but has kind Other there.
std::uint32_t win32FromErrno(int err) {
  switch (err) {
    case ENOENT: return kWinFileNotFound;
    case ENOTDIR: return kWinPathNotFound;
    case EACCES:
    case EPERM: return kWinAccessDenied;
    case EBUSY: return kWinSharingViolation;
    case EEXIST: return 80;
    case EINVAL: return kWinInvalidParameter;
    case EISDIR: return kWinAccessDenied;
    case ENOTEMPTY: return 145;
    case ELOOP: return 1921;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return 112;  // the disk is full
    default: return 0;
  }
}

FailureKind kindFromErrno(int err) {
  switch (err) {
    case ENOENT: return FailureKind::NotFound;
    case EACCES:
    case EPERM: return FailureKind::Permission;
    case EEXIST:
    case ENOTEMPTY: return FailureKind::Exists;
    case EINVAL: return FailureKind::Invalid;
    default: return FailureKind::Other;
  }
}

FailureKind kindFromWin32(std::uint32_t code) {
  switch (code) {
    case kWinFileNotFound:
    case kWinPathNotFound: return FailureKind::NotFound;
    case kWinAccessDenied: return FailureKind::Permission;
    case kWinInvalidParameter: return FailureKind::Invalid;
    default: return FailureKind::Other;
  }
}

}  // namespace

Failure::Failure(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

Failure::Failure(std::string text, FailureKind kind, std::uint32_t win32)
    : node_(std::make_shared<const Node>(Node{std::move(text), kind, win32, nullptr, nullptr})) {}

Failure Failure::ofKind(FailureKind kind) { return Failure(std::string(kindText(kind)), kind); }

Failure Failure::fromErrno(int err) {
  return Failure(std::strerror(err), kindFromErrno(err), win32FromErrno(err));
}

Failure Failure::fromWin32(std::uint32_t code) {
  return Failure("Windows error " + std::to_string(code), kindFromWin32(code), code);
}

Failure Failure::path(std::string_view op, std::string_view path, const Failure& cause) {
  std::string text = std::string(op) + " " + std::string(path) + ": " + cause.message();
  // The new node has kind Other and code 0, so the cause's own kind and code are reached through
  // hasKind and hasWin32, not through kind() and win32().
  return Failure(std::make_shared<const Node>(Node{std::move(text), FailureKind::Other, 0, cause.node_, nullptr}));
}

Failure Failure::wrap(std::string_view format, const Failure& cause) {
  std::string text(format);
  // Replaces the first "%w" only: "load: %w" around "EOF" gives "load: EOF". Without a "%w" the
  // text stays as it is and the cause is still attached.
  if (auto at = text.find("%w"); at != std::string::npos) text.replace(at, 2, cause.message());
  return Failure(std::make_shared<const Node>(Node{std::move(text), FailureKind::Other, 0, cause.node_, nullptr}));
}

Failure Failure::wrap(std::string_view format, const Failure& cause, std::shared_ptr<const FailureDetail> detail) {
  Failure plain = wrap(format, cause);
  // Takes just the text of plain and links straight to the cause, so the detail does not cost an
  // extra link in the chain.
  return Failure(std::make_shared<const Node>(Node{plain.node_->text, FailureKind::Other, 0, cause.node_, std::move(detail)}));
}

// The pointers are borrowed from the nodes and stay valid while a Failure holds the chain.
// Outermost comes first, the order detail() relies on.
std::vector<const FailureDetail*> Failure::details() const {
  std::vector<const FailureDetail*> out;
  for (const Node* n = node_.get(); n; n = n->cause.get())
    if (n->detail) out.push_back(n->detail.get());
  return out;
}

// These three read the outermost node without a null test, so they must not be called on a Failure
// that has been moved from.
const std::string& Failure::message() const { return node_->text; }
FailureKind Failure::kind() const { return node_->kind; }
std::uint32_t Failure::win32() const { return node_->win32; }

std::optional<Failure> Failure::cause() const {
  if (!node_->cause) return std::nullopt;
  return Failure(node_->cause);
}

bool Failure::is(const Failure& target) const {
  // Compares addresses, not contents: two separate ofKind(NotFound) calls give failures that do
  // not match each other here, though hasKind matches both.
  for (const Node* n = node_.get(); n; n = n->cause.get())
    if (n == target.node_.get()) return true;
  return false;
}

// Wrapping nodes have kind Other, so asking for Other is true of any wrapped failure.
bool Failure::hasKind(FailureKind kind) const {
  for (const Node* n = node_.get(); n; n = n->cause.get())
    if (n->kind == kind) return true;
  return false;
}

bool Failure::hasWin32(std::uint32_t code) const {
  for (const Node* n = node_.get(); n; n = n->cause.get())
    if (n->win32 == code) return true;
  return false;
}

}  // namespace tarnwick::platform::fs
