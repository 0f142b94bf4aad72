#pragma once
// The small harness every UI test drives windows with: widgets are found by key
// (their Qt object name) or shown text, tapped, typed into and sent keys; timers
// run on a virtual clock; a window can be saved as a PNG.
#include <QString>
#include <QWidget>

#include "engine/testing/virtual_clock.h"

namespace tarnwick::engine::testing {

// The first widget below `root` (or `root` itself) whose object name is `key`.
QWidget* findByKey(QWidget* root, const QString& key);
template <class T>
T* findByKeyAs(QWidget* root, const QString& key) {
  return qobject_cast<T*>(findByKey(root, key));
}
// The first visible label, button or field below `root` showing exactly `text`.
QWidget* findByText(QWidget* root, const QString& text);
// Every visible widget below `root` showing exactly `text`.
QList<QWidget*> findAllByText(QWidget* root, const QString& text);

// A press and release at the widget's centre.
void tap(QWidget* w);
// Key clicks of each character, to the widget (or the focused widget when null).
void typeText(QWidget* w, const QString& text);
// A key press and its release, to `w` or the focused widget.
void pressKey(QWidget* w, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier);
void keyDown(QWidget* w, Qt::Key key, bool autoRepeat = false);
void keyUp(QWidget* w, Qt::Key key);

// Shows a top-level window and makes it the active one so it receives keys.
void showWindow(QWidget* window);
// Renders `window` into a PNG file at `path` (folders made as needed).
bool savePng(QWidget* window, const QString& path);

}  // namespace tarnwick::engine::testing
