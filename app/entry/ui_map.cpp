#include "app/entry/ui_map.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

#include "app/shell/ui_timers.h"
#include "app/window/window_context.h"

namespace tarnwick::app {
namespace {

std::string oneLine(QString text) {
  text.replace('\t', ' ').replace('\n', ' ').replace('\r', ' ');
  return text.toStdString();
}

std::string describe(QWidget* window) {
  std::string out = "title\t" + oneLine(window->windowTitle()) + "\n";
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (!w->isVisible() || !w->isEnabled() || w->visibleRegion().isEmpty()) continue;
    QString text;
    if (auto* label = qobject_cast<QLabel*>(w)) text = label->text();
    else if (auto* button = qobject_cast<QAbstractButton*>(w)) text = button->text();
    if (text.isEmpty() && w->objectName().isEmpty()) continue;
    // The part that shows: a view scrolled half out of sight is found where it can be seen.
    const QRect shown = w->visibleRegion().boundingRect();
    const QRect r(w->mapTo(window, shown.topLeft()), shown.size());
    out += oneLine(w->objectName()) + "\t" + w->metaObject()->className() + "\t" + oneLine(text) + "\t" +
           std::to_string(r.x()) + "," + std::to_string(r.y()) + "," + std::to_string(r.width()) + "," +
           std::to_string(r.height()) + "\n";
  }
  return out;
}

}  // namespace

std::unique_ptr<UiTimer> startUiMapForTesting(WindowContext& instance, const std::string& folder) {
  LifetimeToken alive = instance.aliveToken();
  const std::string name = instance.windowId ? std::to_string(*instance.windowId) : std::string("main");
  const std::filesystem::path file = std::filesystem::path(folder) / (name + ".map");
  return instance.timers().periodic(std::chrono::milliseconds(500), [&instance, alive, file] {
    if (alive.expired()) return;
    QWidget* root = instance.host().rootWidget();
    if (!root) return;
    const std::filesystem::path temporary = file.string() + ".new";
    {
      std::ofstream out(temporary, std::ios::trunc);
      out << describe(root->window());
    }
    std::error_code ignored;
    std::filesystem::rename(temporary, file, ignored);
  });
}

}  // namespace tarnwick::app
