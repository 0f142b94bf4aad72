#pragma once
// Type-ahead search for a list: characters typed while the list has the focus
// select the matching entry; repeating the whole buffer's letter goes to the next.
#include <chrono>
#include <functional>
#include <string>

#include <QWidget>

namespace tarnwick::app {

class UiTimers;

enum class ListSearchAction { search, next };

// The type-ahead buffer: restarts after 1.5 s of silence.
class TimeoutStringBuffer {
 public:
  explicit TimeoutStringBuffer(UiTimers& timers) : timers_(timers) {}
  static constexpr std::chrono::milliseconds kTimeout{1500};
  ListSearchAction input(const QString& character);
  const QString& text() const { return buffer_; }

 private:
  UiTimers& timers_;
  QString buffer_;
  std::chrono::milliseconds last_{-1};
};

class ListSearchActionListener : public QWidget {
 public:
  using Callback = std::function<void(const QString&)>;
  ListSearchActionListener(TimeoutStringBuffer& buffer, QWidget* list, Callback onNext, Callback onSearch,
                           QWidget* parent = nullptr);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  TimeoutStringBuffer& buffer_;
  QWidget* list_;
  Callback onNext_, onSearch_;
};

}  // namespace tarnwick::app
