/*
 * Watches the engine's root widget for drag and drop events and reports those that carry local
 * files to the UI as method calls. The plugin installs itself as an event filter, so it sees the
 * events before the widget does. Drags without local files are passed on untouched. The dragging_
 * flag links the events of one drag, so that a leave is reported only after an enter or move was
 * claimed.
 */
#include "engine/plugins/file_drop.h"

#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <cmath>

#include "engine/engine_instance.h"
#include "engine/plugins/channel_plugin.h"
#include "platform/fs/windows_paths.h"

namespace tarnwick::engine::plugins {
namespace {

// One local file among the URLs is enough; the others are sorted out when the paths are built.
bool carriesFiles(const QMimeData* data) {
  if (!data || !data->hasUrls()) return false;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) return true;
  return false;
}

class FileDropPlugin final : public ChannelPlugin, public QObject {
 public:
  explicit FileDropPlugin(PluginRegistrar& registrar)
      : ChannelPlugin(registrar, kFileDropPluginChannel), view_(registrar.engine().rootWidget()) {
    // Without a view the channel still exists, but no events arrive to report.
    if (!view_) return;
    view_->setAcceptDrops(true);
    view_->installEventFilter(this);
  }
  ~FileDropPlugin() override {
    // The view may already have been deleted, in which case the pointer is null.
    if (view_) view_->removeEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != view_) return false;
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove: {
        // Qt derives the enter event from the move event, so one cast serves both.
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (!carriesFiles(drag->mimeData())) return false;
        drag->acceptProposedAction();
        dragging_ = true;
        tell(event->type() == QEvent::DragEnter ? "entered" : "updated", at(drag->position()));
        // Returning true keeps the event from the widget; false lets it go on as usual.
        return true;
      }
      case QEvent::DragLeave:
        // A drag that was never claimed gets no "exited" and stays with the widget.
        if (!dragging_) return false;
        dragging_ = false;
        tell("exited", EncodableMap{});
        return true;
      case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        if (!carriesFiles(drop->mimeData())) return false;
        drop->acceptProposedAction();
        // Cleared here as well, since a drop ends the drag without a reported "exited".
        dragging_ = false;
        EncodableMap arguments = at(drop->position());
        arguments[EncodableValue("paths")] = windowsPaths(drop->mimeData()->urls());
        tell("dropped", std::move(arguments));
        return true;
      }
      default:
        return false;
    }
  }

 private:
  static EncodableMap at(const QPointF& position) {
    return EncodableMap{{EncodableValue("x"), EncodableValue(position.x())}, {EncodableValue("y"), EncodableValue(position.y())}};
  }

  static EncodableValue windowsPaths(const QList<QUrl>& urls) {
    EncodableList paths;
    for (const QUrl& url : urls) {
      // The limit counts paths already converted, so skipped URLs don't use it up. If nothing
      // converts, "dropped" is still sent, with an empty list.
      if (!url.isLocalFile() || paths.size() == kMaxDroppedFiles) continue;
      if (auto path = platform::fs::toWindowsPath(url.toLocalFile().toStdString())) paths.emplace_back(*path);
    }
    return EncodableValue(std::move(paths));
  }

  // No reply handler is given, so the UI's answer is not waited for.
  void tell(const char* method, EncodableMap arguments) { channel().invokeMethod(method, EncodableValue(std::move(arguments))); }

  QPointer<QWidget> view_;
  bool dragging_ = false;
};

}  // namespace
}  // namespace tarnwick::engine::plugins

extern "C" void RegisterFileDropPlugin(UiEnginePluginRegistrarRef ref) {
  tarnwick::engine::plugins::registerPlugin<tarnwick::engine::plugins::FileDropPlugin>(ref);
}
