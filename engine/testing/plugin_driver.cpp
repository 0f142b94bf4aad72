/*
 * Lets tests act on a running engine's plugins as a user would. File drags are built as Qt events
 * and sent straight to the engine's view, and file dialogs are operated through their own widgets.
 * URL launches are captured by replacing the opener, and window and cursor state is read through
 * the plugins' test functions.
 */
#include "engine/testing/plugin_driver.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMetaObject>
#include <QMimeData>
#include <QUrl>

#include "engine/plugins/custom_cursor.h"
#include "engine/plugins/file_selection.h"
#include "engine/plugins/multi_window.h"
#include "engine/plugins/url_launch.h"
#include "engine/plugins/window_management.h"
#include "platform/fs/windows_paths.h"

namespace tarnwick::engine::testing {
namespace {

// The caller keeps ownership and must hold the data until the last event is sent, because drag
// events store only a pointer to it.
std::unique_ptr<QMimeData> filesData(const QStringList& hostPaths) {
  auto data = std::make_unique<QMimeData>();
  QList<QUrl> urls;
  for (const auto& path : hostPaths) urls << QUrl::fromLocalFile(path);
  data->setUrls(urls);
  return data;
}

// A drag begins with an enter followed by a move at the same point. Whether the view accepted
// either event is not checked, so later events are sent regardless.
void enter(QWidget* view, const QMimeData* data, QPoint at) {
  QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view, &enter);
  QDragMoveEvent move(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view, &move);
}

}  // namespace

// The view sees enter and move at `at`, then move and drop at `to`. Without a view the call does
// nothing.
void dropFiles(Engine& engine, const QStringList& hostPaths, QPoint at, QPoint to) {
  QWidget* view = engine.rootWidget();
  if (!view) return;
  auto data = filesData(hostPaths);
  enter(view, data.get(), at);
  QDragMoveEvent move(to, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view, &move);
  QDropEvent drop(QPointF(to), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view, &drop);
}

// The drag ends with a leave event in place of a drop; that event carries neither files nor a
// position.
void dragFilesThrough(Engine& engine, const QStringList& hostPaths, QPoint at) {
  QWidget* view = engine.rootWidget();
  if (!view) return;
  auto data = filesData(hostPaths);
  enter(view, data.get(), at);
  QDragLeaveEvent leave;
  QApplication::sendEvent(view, &leave);
}

bool fileDialogOpen(Engine& engine) { return plugins::openFileDialogForTesting(engine) != nullptr; }

// Splits the host path into folder and name: /data/docs/a.txt sets the folder /data/docs and types
// a.txt. QFileDialog::accept() is protected, so it is invoked by name, and the direct connection
// runs it before this function returns.
bool answerFileDialog(Engine& engine, const std::string& windowsPath) {
  auto* dialog = plugins::openFileDialogForTesting(engine);
  auto host = platform::fs::toHostPath(windowsPath);
  if (!dialog || !host) return false;
  // The user opens the folder and types the name.
  dialog->setDirectory(QString::fromStdString(host->parent_path().string()));
  // This object name belongs to the line edit of Qt's own widget dialog. If it is not found, the
  // result is false and the dialog stays open with its folder already changed.
  auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
  if (!name) return false;
  name->setText(QString::fromStdString(host->filename().string()));
  // As the user's Enter on the file name does.
  QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
  // True means accept() was requested, not that the dialog closed: QFileDialog can stay open when
  // it refuses the name.
  return true;
}

bool cancelFileDialog(Engine& engine) {
  auto* dialog = plugins::openFileDialogForTesting(engine);
  if (!dialog) return false;
  dialog->reject();
  return true;
}

UrlLaunchRecorder::UrlLaunchRecorder(Engine& engine, bool answer) {
  // The opener holds its own share of the list, so a launch after the recorder is gone still
  // writes to a live vector. `answer` is what the plugin is told about each launch.
  plugins::setUrlOpenerForTesting(engine, [opened = opened_, answer](const std::string& url) {
    opened->push_back(url);
    return answer;
  });
}

plugins::WindowFlags windowFlags(Engine& engine) { return plugins::windowManagementFlagsForTesting(engine); }

std::vector<int64_t> subWindowIds(Engine& main) { return plugins::multiWindowIdsForTesting(main); }

Engine* subWindowEngine(Engine& main, int64_t id) { return plugins::multiWindowEngineForTesting(main, id); }

plugins::WindowFlags subWindowFlags(Engine& main, int64_t id) { return plugins::multiWindowFlagsForTesting(main, id); }

// No custom cursor gives an empty text, so callers need not handle an optional.
std::string shownCursorKey(Engine& engine) { return plugins::shownCursorKeyForTesting(engine).value_or(""); }

}  // namespace tarnwick::engine::testing
