#pragma once
// The remote terminal's emulator: clipboard writes of remote programs (OSC 52) under the
// local permission, and the erase-saved-lines request that clears only the scrollback.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/terminal/terminal.h"

namespace tarnwick::app {

enum class TerminalClipboardWritePermission { allowed, denied, unconfigured };

class CorvexaTerminal : public Terminal {
 public:
  using PermissionGetter = std::function<TerminalClipboardWritePermission()>;
  using TextHook = std::function<void(const std::string&)>;
  // Writes the text to the clipboard and answers whether it was written.
  using ClipboardWriter = std::function<bool(const std::string&)>;

  // The 16 MiB of text that one request may carry, and its base64 length.
  static constexpr size_t kMaxClipboardBytes = 16777216;
  static_assert(kMaxOsc52Payload == (kMaxClipboardBytes + 2) / 3 * 4);

  CorvexaTerminal(PermissionGetter permission, TextHook onBlocked, TextHook onSucceeded, ClipboardWriter writer = {});

  // Debug lines ("[CorvexaTerminal] ..."); the debug output unless set.
  std::function<void(const std::string&)> log;

  // The selection parameter: only c, p, q, s and 0 to 7, possibly empty.
  static bool isOsc52Selection(std::string_view selection);
  // Decodes a payload: base64 within the size limits, then strict UTF-8; none when refused.
  std::optional<std::string> _decodeClipboardPayload(std::string_view payload) const;

  void _handlePrivateOsc(const std::string& code, const std::vector<std::string>& parameters, bool payloadOversized = false);

 protected:
  void handleClipboardOsc(const std::string& code, const std::vector<std::string>& parameters, bool payloadOversized) override;

 private:
  void _writeClipboard(const std::string& text);
  void say(const std::string& line) const;

  PermissionGetter permission_;
  ClipboardWriter writer_;
  TextHook onBlocked_;
  TextHook onSucceeded_;
};

}  // namespace tarnwick::app
