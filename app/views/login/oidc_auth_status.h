#pragma once
// The fallback of a provider sign-in whose browser did not open: a hint and the sign-in
// address on one underlined line; a click shows the whole address, selectable, and copies it.
#include <functional>

#include <QFrame>
#include <QString>

class QLabel;
class QPlainTextEdit;

namespace tarnwick::app {

class ShellContext;

class OidcAuthFallback final : public QFrame {
 public:
  // `expanded` shows the whole address at once; `onActivate` runs on a click of the short line
  // (the caller expands the box and copies the address).
  OidcAuthFallback(ShellContext& ctx, const QString& url, bool expanded, std::function<void()> onActivate,
                   QWidget* parent = nullptr);
  bool expanded() const { return expanded_; }
  void setExpanded(bool expanded);
  const QString& url() const { return url_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void elide();

  QString url_;
  bool expanded_ = false;
  std::function<void()> onActivate_;
  QLabel* line_ = nullptr;
  QPlainTextEdit* whole_ = nullptr;
};

}  // namespace tarnwick::app
