/*
 * Sends synthetic Qt key events to a widget, choosing keys by HID usage. Press and release share
 * one helper, which derives the Qt key and native scan code, delivers the event directly and then
 * processes pending events, so work queued by the handler can run before the call returns.
 */
#include "engine/testing/key_usage_harness.h"

#include <QApplication>
#include <QKeyEvent>

#include "engine/key_usage.h"

namespace tarnwick::engine::testing {

namespace {

void sendUsage(QWidget* w, QEvent::Type type, uint32_t usage, Qt::KeyboardModifiers mods, bool autoRepeat, int qtKey) {
  QWidget* t = w ? w : QApplication::focusWidget();
  // With neither a given widget nor a focused one, nothing is sent and the caller gets no sign of
  // it.
  if (!t) return;
  const int key = qtKey ? qtKey : qtKeyForHidUsage(usage);
  // The event's text is empty, so a receiver has only the key, modifiers and scan code to go by.
  QKeyEvent e(type, key, mods, nativeScanCodeForHidUsage(usage), 0, 0, QString(), autoRepeat);
  QApplication::sendEvent(t, &e);
  QCoreApplication::processEvents();
}

}  // namespace

void keyDownUsage(QWidget* w, uint32_t usage, Qt::KeyboardModifiers mods, bool autoRepeat, int qtKey) {
  sendUsage(w, QEvent::KeyPress, usage, mods, autoRepeat, qtKey);
}

void keyUpUsage(QWidget* w, uint32_t usage, Qt::KeyboardModifiers mods, int qtKey) {
  sendUsage(w, QEvent::KeyRelease, usage, mods, false, qtKey);
}

}  // namespace tarnwick::engine::testing
