#pragma once
// The connection's quality figures over the remote picture, while the session shows them.
#include <QWidget>

namespace tarnwick::app::models {
class QualityMonitorModel;
}

namespace tarnwick::app {

// It keeps its own place: the top right corner of its parent, 10 pixels from both edges.
class QualityMonitor final : public QWidget {
 public:
  static constexpr int inset = 10;
  QualityMonitor(models::QualityMonitorModel& model, QWidget* parent = nullptr);
  ~QualityMonitor() override;
  // The six rows as shown: label and value.
  std::vector<std::pair<QString, QString>> rowsForTesting() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void place();
  models::QualityMonitorModel& model_;
  int listener_ = 0;
};

}  // namespace tarnwick::app
