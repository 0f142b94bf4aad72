/*
 * Puts text on the system clipboard through Qt, and offers a coroutine that checks a condition,
 * writes, then awaits an optional follow-up.
 */
#include "app/models/terminal/terminal_clipboard.h"

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>

namespace tarnwick::app {

bool writeTerminalClipboardPlatform(const std::string& text) {
  auto* clipboard = QGuiApplication::clipboard();
  if (!clipboard) {
    qDebug().noquote() << "[Terminal] Failed to write clipboard: no clipboard";
    return false;
  }
  clipboard->setText(QString::fromStdString(text), QClipboard::Clipboard);
  return true;
}

bool writeTerminalClipboard(const std::string& text) { return writeTerminalClipboardPlatform(text); }

QCoro::Task<std::expected<bool, std::string>> completeTerminalClipboardWrite(std::function<bool()> test, std::string text,
                                                                             ClipboardFollowUp followUp) {
  if (!test()) co_return false;
  if (!writeTerminalClipboardPlatform(text)) co_return false;
  // The text is already on the clipboard by now, so a failing follow-up yields its error without
  // undoing the write.
  if (followUp) {
    auto done = co_await followUp();
    if (!done) co_return std::unexpected(done.error());
  }
  co_return true;
}

}  // namespace tarnwick::app
