/*
 * Decides what becomes of a clipboard request (OSC 52) from the remote program. The checks run in
 * a fixed order: shape, query, permission, selection, size and then decoding, and the first that
 * fails logs a line and ends the request. Text that passes goes to the writer, or to the blocked
 * hook when no permission has been configured or the writer answers false.
 */
#include "app/models/terminal/corvexa_terminal.h"

#include <QDebug>
#include <QString>

#include "app/models/terminal/terminal_clipboard.h"
#include "base/encoding/base64.h"
#include "base/strings/unicode_fold.h"

namespace tarnwick::app {

// An empty writer is replaced here, so _writeClipboard can call writer_ untested; the other hooks
// may stay empty and are tested at each use.
CorvexaTerminal::CorvexaTerminal(PermissionGetter permission, TextHook onBlocked, TextHook onSucceeded, ClipboardWriter writer)
    : permission_(std::move(permission)),
      writer_(writer ? std::move(writer) : ClipboardWriter(&writeTerminalClipboard)),
      onBlocked_(std::move(onBlocked)),
      onSucceeded_(std::move(onSucceeded)) {}

void CorvexaTerminal::say(const std::string& line) const {
  if (log) log(line);
  else qDebug().noquote() << QString::fromStdString(line);
}

bool CorvexaTerminal::isOsc52Selection(std::string_view selection) {
  for (char c : selection)
    if (!(c == 'c' || c == 'p' || c == 'q' || c == 's' || (c >= '0' && c <= '7'))) return false;
  return true;
}

void CorvexaTerminal::handleClipboardOsc(const std::string& code, const std::vector<std::string>& parameters, bool payloadOversized) {
  _handlePrivateOsc(code, parameters, payloadOversized);
}

void CorvexaTerminal::_handlePrivateOsc(const std::string& code, const std::vector<std::string>& parameters, bool payloadOversized) {
  if (code != "52") return;
  if (parameters.size() != 2 || !isOsc52Selection(parameters[0])) {
    say("[CorvexaTerminal] Rejected malformed OSC 52 command");
    return;
  }
  const auto& selection = parameters[0];
  const auto& payload = parameters[1];
  if (!payloadOversized && payload == "?") {
    say("[CorvexaTerminal] Rejected OSC 52 clipboard query");
    return;
  }
  // Asked anew for each request, so a changed setting counts from the next one; without a getter
  // the answer is denied.
  const auto permission = permission_ ? permission_() : TerminalClipboardWritePermission::denied;
  if (permission == TerminalClipboardWritePermission::denied) {
    say("[CorvexaTerminal] Rejected unauthorized OSC 52 write");
    return;
  }
  // An empty selection passes as the clipboard. "p" alone stops here, while "pc" goes on to be
  // written after a line about the rest.
  if (!selection.empty() && selection.find('c') == std::string::npos) {
    say("[CorvexaTerminal] Ignored unsupported OSC 52 selection");
    return;
  }
  if (selection.find_first_not_of('c') != std::string::npos) say("[CorvexaTerminal] Ignored unsupported OSC 52 selections");
  if (payloadOversized) {
    say("[CorvexaTerminal] Rejected oversized OSC 52 payload");
    return;
  }
  auto text = _decodeClipboardPayload(payload);
  if (!text) return;
  // Comes after decoding, so the hook receives only text that could be written as it stands.
  if (permission == TerminalClipboardWritePermission::unconfigured) {
    say("[CorvexaTerminal] Blocked OSC 52 write pending consent");
    if (onBlocked_) onBlocked_(*text);
    return;
  }
  _writeClipboard(*text);
}

std::optional<std::string> CorvexaTerminal::_decodeClipboardPayload(std::string_view payload) const {
  // Refused by length before anything is decoded, so an oversized request costs no memory.
  if (payload.size() > kMaxOsc52Payload) {
    say("[CorvexaTerminal] Rejected oversized OSC 52 payload");
    return std::nullopt;
  }
  auto bytes = base::base64Decode(payload);
  if (!bytes) {
    say("[CorvexaTerminal] Rejected malformed OSC 52 payload");
    return std::nullopt;
  }
  // Still needed after the length check: 22369624 base64 characters can hold 5592406 * 3 =
  // 16777218 bytes, two over the limit.
  if (bytes->size() > kMaxClipboardBytes) {
    say("[CorvexaTerminal] Rejected oversized OSC 52 payload");
    return std::nullopt;
  }
  // Checked as it is: malformed text is refused, never repaired into another text.
  if (!base::validUtf8(*bytes)) {
    say("[CorvexaTerminal] Rejected malformed OSC 52 payload");
    return std::nullopt;
  }
  return std::move(*bytes);
}

void CorvexaTerminal::_writeClipboard(const std::string& text) {
  if (writer_(text)) {
    if (onSucceeded_) onSucceeded_(text);
    return;
  }
  say("[CorvexaTerminal] OSC 52 clipboard write requires interaction");
  if (onBlocked_) onBlocked_(text);
}

}  // namespace tarnwick::app
