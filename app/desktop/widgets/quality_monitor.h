#pragma once
// The connection's quality figures over the remote picture, while the session shows them.
#include <QWidget>

namespace tarnwick::app::models {
class QualityMonitorModel;
}

namespace tarnwick::app {

class QualityMonitor final : public QWidget {
 public:
  QualityMonitor(models::QualityMonitorModel& model, QWidget* parent = nullptr);
  ~QualityMonitor() override;
  // The six rows as shown: label and value.
  std::vector<std::pair<QString, QString>> rowsForTesting() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();
  models::QualityMonitorModel& model_;
  int listener_ = 0;
};

}  // namespace tarnwick::app
