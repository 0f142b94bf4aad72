#pragma once
// Writing the system clipboard for the remote terminal.
#include <expected>
#include <functional>
#include <string>

#include <qcoro/qcorotask.h>

namespace tarnwick::app {

// Puts the text on the system clipboard as plain text; false (and a log line) when that fails.
bool writeTerminalClipboardPlatform(const std::string& text);
// The terminal's default clipboard writer.
bool writeTerminalClipboard(const std::string& text);

// Writes the text when `test` holds, then runs the follow-up; answers whether it was
// written. A failure of the follow-up is the error.
using ClipboardFollowUp = std::function<QCoro::Task<std::expected<void, std::string>>()>;
QCoro::Task<std::expected<bool, std::string>> completeTerminalClipboardWrite(std::function<bool()> test, std::string text,
                                                                             ClipboardFollowUp followUp = {});

}  // namespace tarnwick::app
