/*
 * Finds widgets in a Qt tree and feeds them synthetic mouse and key events. Input goes to the
 * given widget, and the keyboard helpers fall back to the one with focus, so a window usually has
 * to be shown and activated first. After sending, the helpers run the pending events, so a test
 * can check the result on its next line.
 */
#include "engine/testing/ui_harness.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QTest>

namespace tarnwick::engine::testing {

namespace {

QString shownText(QWidget* w) {
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  return {};
}

QWidget* target(QWidget* w) {
  if (w) return w;
  return QApplication::focusWidget();
}

}  // namespace

QWidget* findByKey(QWidget* root, const QString& key) {
  if (!root) return nullptr;
  if (root->objectName() == key) return root;
  return root->findChild<QWidget*>(key);
}

QList<QWidget*> findAllByText(QWidget* root, const QString& text) {
  QList<QWidget*> found;
  if (!root) return found;
  auto all = root->findChildren<QWidget*>();
  // findChildren lists descendants alone, so the root is added by hand and comes first.
  all.prepend(root);
  for (auto* w : all) {
    // Visibility is judged relative to the window, so a window that is itself covered or minimized
    // still matches, while widgets hidden inside it do not.
    if (w->isVisibleTo(root->window()) && shownText(w) == text) found.append(w);
  }
  return found;
}

QWidget* findByText(QWidget* root, const QString& text) {
  const auto all = findAllByText(root, text);
  return all.isEmpty() ? nullptr : all.first();
}

void tap(QWidget* w) {
  if (!w) return;
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
  QCoreApplication::processEvents();
}

void typeText(QWidget* w, const QString& text) {
  if (auto* t = target(w)) QTest::keyClicks(t, text);
  QCoreApplication::processEvents();
}

void pressKey(QWidget* w, Qt::Key key, Qt::KeyboardModifiers mods) {
  if (auto* t = target(w)) QTest::keyClick(t, key, mods);
  QCoreApplication::processEvents();
}

void keyDown(QWidget* w, Qt::Key key, bool autoRepeat) {
  auto* t = target(w);
  if (!t) return;
  // The event carries no text, so it acts as a held key and types nothing; the release has to come
  // from keyUp.
  QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier, QString(), autoRepeat);
  QApplication::sendEvent(t, &e);
  QCoreApplication::processEvents();
}

void keyUp(QWidget* w, Qt::Key key) {
  auto* t = target(w);
  if (!t) return;
  QKeyEvent e(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(t, &e);
  QCoreApplication::processEvents();
}

void showWindow(QWidget* window) {
  window->show();
  window->activateWindow();
  QApplication::setActiveWindow(window);
  QCoreApplication::processEvents();
}

bool savePng(QWidget* window, const QString& path) {
  // Saving does not create missing folders.
  QDir().mkpath(QFileInfo(path).absolutePath());
  QCoreApplication::processEvents();
  return window->grab().save(path, "PNG");
}

}  // namespace tarnwick::engine::testing
