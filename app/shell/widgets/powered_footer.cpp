/*
 * Builds the clickable footer label of the home page, or nothing when the build option rules it
 * out. loadPowered reads the option first, then makes a PoweredLabel that keeps its own copy of
 * the homepage and hands it to the desktop's URL handler when the mouse is released over it. With
 * an empty homepage the label still shows, but a tap does nothing.
 */
#include "app/shell/widgets/powered_footer.h"

#include <QDesktopServices>
#include <QLabel>
#include <QMouseEvent>
#include <QUrl>

#include "app/shell/common.h"
#include "app/shell/shell_context.h"
#include "app/shell/theme.h"

namespace tarnwick::app {

namespace {
class PoweredLabel : public QLabel {
 public:
  PoweredLabel(const QString& text, std::string homepage) : QLabel(text), homepage_(std::move(homepage)) {}

 protected:
  void mouseReleaseEvent(QMouseEvent*) override {
    if (!homepage_.empty()) QDesktopServices::openUrl(QUrl(QString::fromStdString(homepage_)));
  }

 private:
  std::string homepage_;
};
}  // namespace

QWidget* loadPowered(ShellContext& ctx, const std::string& homepage) {
  // A build whose options cannot be read shows neither line: either may be switched off.
  const auto hidden = ctx.core().mainGetBuildinOption("hide-powered-by-me");
  if (!hidden || *hidden == "Y") return nullptr;
  auto* label = new PoweredLabel(QString::fromStdString(translate(ctx, "powered_by_me")), homepage);
  label->setObjectName("powered-by");
  label->setCursor(Qt::PointingHandCursor);
  label->setContentsMargins(0, 6, 0, 0);
  // The theme colour is unpacked byte by byte, so 0x336699 becomes 51, 102, 153; bits above the
  // lowest 24 are dropped and the opacity is fixed at 0.5.
  const auto c = ctx.theme().current().bodySmall.color;
  label->setStyleSheet(QStringLiteral("font-size: 9pt; text-decoration: underline; color: rgba(%1,%2,%3,0.5);")
                           .arg((c >> 16) & 0xFF)
                           .arg((c >> 8) & 0xFF)
                           .arg(c & 0xFF));
  return label;
}

}  // namespace tarnwick::app
