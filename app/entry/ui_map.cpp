#include "app/entry/ui_map.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QStyleOptionToolButton>
#include <QTabBar>
#include <QTextDocument>
#include <QToolButton>
#include <QWidget>

#include "app/frame/remote_toolbar.h"
#include "app/shell/own_texts.h"
#include "app/shell/ui_timers.h"
#include "app/window/window_context.h"

namespace tarnwick::app {
namespace {

std::string oneLine(QString text) {
  text.replace('\t', ' ').replace('\n', ' ').replace('\r', ' ');
  return text.toStdString();
}

std::string rectText(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + "," + std::to_string(r.width()) + "," +
         std::to_string(r.height());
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
    out += oneLine(w->objectName()) + "\t" + w->metaObject()->className() + "\t" + oneLine(text) + "\t" + rectText(r) + "\n";
  }
  return out;
}

// --- The probe: every shown top-level window of the process, widget by widget ---------------

// What a widget shows as its text, and the room its style leaves for it.
struct ProbedText {
  QString text;
  QRect room;        // in the widget's own coordinates
  int need = 0;      // the width the text takes in the widget's font
  bool wraps = false;
  const char* role = "";  // "text", "icon", "field" (its typed text), "hint" (its placeholder), "value" (a read-only field's text) or "check"
  bool large = false;     // large text, which needs less contrast to be read
  QRect icon;             // the icon beside the text, in the widget's own coordinates
};

QString plainOf(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  QTextDocument doc;
  doc.setHtml(text);
  return doc.toPlainText();
}

ProbedText shownOf(QWidget* w) {
  ProbedText s;
  const QFontMetrics metrics(w->font());
  if (auto* label = qobject_cast<QLabel*>(w)) {
    s.text = plainOf(label->text());
    s.room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
    s.wraps = label->wordWrap();
    s.role = s.text.isEmpty() ? (label->pixmap().isNull() ? "" : "icon") : "text";
  } else if (auto* check = qobject_cast<QCheckBox*>(w)) {
    QStyleOptionButton option;
    option.initFrom(check);
    option.text = check->text();
    s.text = check->text();
    s.room = check->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, check);
    s.role = "check";
  } else if (auto* radio = qobject_cast<QRadioButton*>(w)) {
    QStyleOptionButton option;
    option.initFrom(radio);
    option.text = radio->text();
    s.text = radio->text();
    s.room = radio->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, radio);
    s.role = "check";
  } else if (auto* button = qobject_cast<QPushButton*>(w)) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    s.text = button->text();
    s.room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    if (!button->icon().isNull() && !s.text.isEmpty()) {
      // The icon sits before the text, centred with it (or at the start of the room when the
      // button's sheet aligns its text left): the text's room starts after it.
      const int width = QFontMetrics(button->font()).horizontalAdvance(s.text) + button->iconSize().width() + 4;
      const QString sheet = QString(button->styleSheet()).remove(QLatin1Char(' '));
      const bool leftAligned = sheet.contains(QLatin1String("text-align:left"));
      const int left = s.room.left() + (leftAligned ? 0 : std::max(0, (s.room.width() - width) / 2));
      s.icon = QRect(left, s.room.center().y() - button->iconSize().height() / 2, button->iconSize().width(), button->iconSize().height());
      s.room.setLeft(s.room.left() + button->iconSize().width() + 4);
    }
    s.role = s.text.isEmpty() ? (button->icon().isNull() ? "" : "icon") : "text";
  } else if (auto* tool = qobject_cast<QToolButton*>(w)) {
    s.text = tool->toolButtonStyle() == Qt::ToolButtonIconOnly ? QString() : tool->text();
    s.room = tool->contentsRect();
    if (!tool->styleSheet().isEmpty()) {
      // A style sheet's margin, border and padding take room from the label: the style's box
      // without margin, and the size it adds to no contents (their total, less the 3 pixels a
      // tool button always adds), both split evenly between the two sides.
      QStyleOptionToolButton option;
      option.initFrom(tool);
      option.text = tool->text();
      option.icon = tool->icon();
      option.iconSize = tool->iconSize();
      option.toolButtonStyle = tool->toolButtonStyle();
      option.subControls = QStyle::SC_ToolButton;
      const QRect border = tool->style()->subControlRect(QStyle::CC_ToolButton, &option, QStyle::SC_ToolButton, tool);
      const QSize box = tool->style()->sizeFromContents(QStyle::CT_ToolButton, &option, QSize(0, 0), tool);
      const int inner = std::max(0, (box.width() - 3) / 2 - border.left());
      s.room = border.adjusted(inner, 0, -inner, 0);
    }
    if (!tool->icon().isNull() && !s.text.isEmpty()) {
      s.icon = QRect(s.room.left() + 2, s.room.center().y() - tool->iconSize().height() / 2, tool->iconSize().width(), tool->iconSize().height());
      s.room.setLeft(s.room.left() + tool->iconSize().width() + 4);
    }
    s.role = s.text.isEmpty() ? (tool->icon().isNull() ? "" : "icon") : "text";
  } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
    s.text = button->text();
    s.room = button->contentsRect();
    s.role = s.text.isEmpty() ? (button->icon().isNull() ? "" : "icon") : "text";
  } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
    const bool hint = edit->text().isEmpty();
    // A hidden text is told by its mask characters alone, which show that a key landed.
    s.text = hint ? edit->placeholderText() : edit->displayText();
    const QMargins margins = edit->textMargins();
    s.room = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit).marginsRemoved(margins).adjusted(2, 0, -2, 0);
    // A read-only field shows a value the user cannot change: it is no field to fill or correct.
    s.role = edit->isReadOnly() ? "value" : hint ? "hint" : "field";
  } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
    s.text = combo->currentText();
    s.room = combo->contentsRect().adjusted(4, 0, -20, 0);
    s.role = "field";
  }
  // A session toolbar's button draws its picture and label itself, on its coloured box.
  int drawnNeed = -1;
  if (auto* bar = dynamic_cast<toolbar::IconMenuButton*>(w); bar && bar->quarterTurns() == 0) {
    const toolbar::IconMenuButton::Drawn d = bar->drawn();
    s.text = d.text;
    s.room = d.text.isEmpty() ? d.picture : d.label;
    if (!d.text.isEmpty()) s.icon = d.picture;
    drawnNeed = d.textWidth;
    s.role = d.text.isEmpty() ? "icon" : "text";
  }
  // A small widget that draws itself (a glyph button of our own) is checked as an icon. A stock
  // push or tool button with neither text nor icon draws no glyph, only the ground its sheet
  // gives it (a colour swatch): there is no ink to hold to the rule.
  const bool bareButton = qstrcmp(w->metaObject()->className(), "QPushButton") == 0 ||
                          qstrcmp(w->metaObject()->className(), "QToolButton") == 0;
  if (!*s.role && !bareButton && !w->objectName().isEmpty() && w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty() && w->width() >= 8 &&
      w->height() >= 8 && w->width() <= 64 && w->height() <= 64) {
    s.room = w->rect();
    s.role = "icon";
  }
  s.need = s.text.isEmpty() ? 0 : drawnNeed >= 0 ? drawnNeed : metrics.horizontalAdvance(s.text.split('\n').first());
  // A wrapping label fits when its lines take no more height than it has.
  if (s.wraps && !s.text.isEmpty())
    s.need = w->heightForWidth(w->width()) <= w->height() ? std::min(s.need, s.room.width()) : s.room.width() + 1;
  const QFontInfo info(w->font());
  s.large = info.pixelSize() >= 24 || (info.bold() && info.pixelSize() >= 19);
  return s;
}

// One line per widget: "w", its index, its parent's index (-1 for the window), class, object
// name, enabled, focused, its rect and the part of it that shows (both in the window), the rect
// its text has, the text's width, whether it wraps, its role and its text. A tab of a tab bar and
// an action of a menu follow as their own lines ("tab": the bar's index, enabled, rect, text width,
// text; "part": the button's index and the rect of the icon beside its text; "item": -1, enabled, rect, "on"/"off"/"-" for a switch, whether it opens a submenu, the
// action's object name, text). An "own" line marks the line before it as lying in a page or
// dialog of the product's own, whose texts are English as written.
void describeTree(QWidget* top, std::ostream& out) {
  std::map<QWidget*, int> index;
  index[top] = -1;
  int next = 0;
  // The widget that has the keyboard whenever its window is the active one.
  QWidget* focus = top->focusWidget();
  for (QWidget* w : top->findChildren<QWidget*>()) {
    // Every widget that shows in this window; what others cover of it is told by its seen rect,
    // which is empty for one covered whole.
    if (w->window() != top || !w->isVisibleTo(top)) continue;
    const QRegion visible = w->visibleRegion();
    const int me = next++;
    index[w] = me;
    const ProbedText s = shownOf(w);
    const QRect full(w->mapTo(top, QPoint(0, 0)), w->size());
    const QRect seen = visible.boundingRect().translated(w->mapTo(top, QPoint(0, 0)));
    const QRect room = s.room.translated(w->mapTo(top, QPoint(0, 0)));
    const auto parent = index.find(w->parentWidget());
    // Inside a view that scrolls (a scroll area, or a view of our own with a scroll bar beside it),
    // a widget may lie past the view's edge.
    bool scrolled = false;
    for (QWidget* p = w->parentWidget(); p && p != top && !scrolled; p = p->parentWidget()) {
      if (qobject_cast<QAbstractScrollArea*>(p)) scrolled = true;
      if (QWidget* holder = p->parentWidget())
        for (QScrollBar* bar : holder->findChildren<QScrollBar*>(Qt::FindDirectChildrenOnly))
          if (bar->isVisibleTo(top)) scrolled = true;
    }
    out << "w\t" << me << "\t" << (parent == index.end() ? -1 : parent->second) << "\t" << w->metaObject()->className() << "\t"
        << oneLine(w->objectName()) << "\t" << w->isEnabled() << "\t" << (w == focus) << "\t" << rectText(full) << "\t"
        << rectText(seen) << "\t" << rectText(room) << "\t" << s.need << "\t" << s.wraps << "\t" << scrolled << "\t" << s.role
        << "\t" << s.large << "\t" << oneLine(s.text) << "\n";
    const bool own = holdsOwnTexts(w);
    if (own) out << "own\n";
    // The icon beside a button's text is held to the rules of icons on its own.
    if (!s.icon.isEmpty()) out << "part\t" << me << "\t" << rectText(s.icon.translated(full.topLeft())) << "\n";
    // A switch or a choice of a session toolbar's menu: an entry whose mark shows its state.
    auto entryMark = [&](QRectF mark, bool on, QWidget* child) {
      auto* label = qobject_cast<QLabel*>(child);
      const QString name = !w->objectName().isEmpty() ? w->objectName() : label ? plainOf(label->text()) : QString();
      const int left = full.left() + static_cast<int>(mark.left()) - 6;
      out << "item\t-1\t" << w->isEnabled() << "\t" << rectText(QRect(left, full.top(), full.right() + 1 - left, full.height()))
          << "\t" << (on ? "on" : "off") << "\t0\t" << oneLine(name) << "\t\n";
    };
    if (auto* check = dynamic_cast<toolbar::CkbMenuButton*>(w)) entryMark(check->indicator(), check->value(), check->child());
    if (auto* choice = dynamic_cast<toolbar::RdoMenuButtonBase*>(w)) entryMark(choice->indicator(), choice->selected(), choice->child());
    if (auto* bar = qobject_cast<QTabBar*>(w))
      for (int i = 0; i < bar->count(); ++i)
        out << "tab\t" << me << "\t" << bar->isTabEnabled(i) << "\t" << rectText(bar->tabRect(i).translated(full.topLeft()))
            << "\t" << QFontMetrics(bar->font()).horizontalAdvance(bar->tabText(i)) << "\t" << oneLine(bar->tabText(i)) << "\n"
            << (own ? "own\n" : "");
  }
  if (auto* menu = qobject_cast<QMenu*>(top))
    for (QAction* action : menu->actions()) {
      if (!action->isVisible() || action->isSeparator()) continue;
      out << "item\t-1\t" << action->isEnabled() << "\t" << rectText(menu->actionGeometry(action)) << "\t"
          << (action->isCheckable() ? (action->isChecked() ? "on" : "off") : "-") << "\t" << (action->menu() != nullptr)
          << "\t" << oneLine(action->objectName()) << "\t" << oneLine(action->text()) << "\n"
          << (holdsOwnTexts(menu) ? "own\n" : "");
    }
}

// The probe's answer: "top" lines (X window, class, object name, title, frame on the screen,
// minimum size, whether it is a popup), each followed by its widgets.
std::string probeText() {
  std::ostringstream out;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible() || !top->testAttribute(Qt::WA_WState_Created)) continue;
    const QRect frame = top->geometry();
    out << "top\t" << top->winId() << "\t" << top->metaObject()->className() << "\t" << oneLine(top->objectName()) << "\t"
        << oneLine(top->windowTitle()) << "\t" << rectText(frame) << "\t" << top->minimumSizeHint().expandedTo(top->minimumSize()).width()
        << "," << top->minimumSizeHint().expandedTo(top->minimumSize()).height() << "\t"
        << ((top->windowFlags() & Qt::Popup) == Qt::Popup) << "\n";
    describeTree(top, out);
  }
  out << "end\n";
  return out.str();
}

// Answers the walk's requests: a number written to "probe.request" is answered once, by the
// first window to see it, in "probe.<number>".
void answerProbe(const std::filesystem::path& folder) {
  std::ifstream request(folder / "probe.request");
  std::string number;
  if (!(request >> number) || number.find_first_not_of("0123456789") != std::string::npos) return;
  const std::filesystem::path answer = folder / ("probe." + number);
  std::error_code error;
  if (std::filesystem::exists(answer, error)) return;
  const std::filesystem::path temporary = answer.string() + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << probeText();
  }
  std::filesystem::rename(temporary, answer, error);
}

}  // namespace

std::unique_ptr<UiTimer> startUiMapForTesting(WindowContext& instance, const std::string& folder) {
  LifetimeToken alive = instance.aliveToken();
  const std::string name = instance.windowId ? std::to_string(*instance.windowId) : std::string("main");
  const std::filesystem::path file = std::filesystem::path(folder) / (name + ".map");
  auto ticks = std::make_shared<int>(0);
  // A blinking caret would keep a window's pixels from ever settling for the walk's grabs.
  QApplication::setCursorFlashTime(0);
  return instance.timers().periodic(std::chrono::milliseconds(50), [&instance, alive, file, ticks] {
    if (alive.expired()) return;
    answerProbe(file.parent_path());
    if ((*ticks)++ % 10) return;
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
