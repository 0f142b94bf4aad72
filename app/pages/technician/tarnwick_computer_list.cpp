/*
 * Draws the computer table from plain child widgets placed by hand, with no item view behind it.
 * New inputs or a heading click sort borrowed record pointers into `_ordered`; the headings and
 * the rows are then laid out from it, and a scroll or a resize repeats the layout without sorting.
 * Only records inside the viewport have a row, and rows are matched by computer id so that their
 * widgets survive a refresh. The records belong to the caller and must stay alive until the next
 * update, since later scrolls and clicks read them again.
 */
#include "app/pages/technician/tarnwick_computer_list.h"

#include <algorithm>

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <QToolButton>
#include <QWheelEvent>

namespace tarnwick::app {
namespace {

constexpr int kHeadingHeight = 34;
constexpr int kIconWidth = 40;
constexpr int kStatusWidth = 120;
constexpr int kBadgeWidth = 30;
// The fixed columns take 40 + 120 + 30 + 150 = 340 pixels of a wide row; Name and Computer Name
// split what the group column and a 16-pixel margin leave.
constexpr int kActionsWidth = 150;

// `id` becomes the button's object name after "sort-", and layoutHeadings() finds the button again
// by that name. The order of the table below is the order of the columns from left to right.
struct Heading {
  TarnwickSortKey key;
  const char* id;
  const char* label;
};
constexpr Heading kHeadings[] = {{TarnwickSortKey::siteName, "siteName", "Name"},
                                 {TarnwickSortKey::groupName, "groupName", "Group"},
                                 {TarnwickSortKey::pcName, "pcName", "Computer Name"},
                                 {TarnwickSortKey::status, "status", "Status"}};

// Measures with the label's own font, so the bold name is cut correctly; the font must be set
// before this is called. A negative width counts as zero.
QString elided(const QLabel* label, const std::string& text, int width) {
  return label->fontMetrics().elidedText(QString::fromStdString(text), Qt::ElideRight, std::max(0, width));
}

// When `dunmereError` is present it decides alone, even if false; `dunmereFolderMissing` is
// consulted only for records without it.
bool dunmereAttention(const base::Json& r) {
  if (r.is_object() && r.contains("dunmereError")) return jsonTrue(r, "dunmereError");
  return jsonTrue(r, "dunmereFolderMissing");
}

// Trims and lower-cases the platform, so " Windows\n" compares equal to "windows"; a blank value
// becomes empty. The cast to unsigned char matters because tolower() is undefined for negative
// char values.
std::string platformWord(const base::Json& r) {
  std::string p = jsonText(r, "platform");
  const auto first = p.find_first_not_of(" \t\r\n");
  p = first == std::string::npos ? std::string() : p.substr(first, p.find_last_not_of(" \t\r\n") - first + 1);
  for (char& c : p) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return p;
}

// Versions are matched whole: "8.1" gives "Windows 8.1", while a value outside the list, or an
// empty one, gets the last text.
std::string windowsLabel(const base::Json& r) {
  std::string v = jsonText(r, "windowsVersion");
  if (v == "7" || v == "8" || v == "8.1" || v == "10" || v == "11") return "Windows " + v;
  if (v == "server") return "Windows Server";
  return "Windows — version not yet reported";
}

// The status column's round mark, 8 logical pixels across, in the colour that stands out
// from the ground it is painted on now: a theme switch repaints it in the new theme's shade.
class StatusDot final : public QLabel {
 public:
  using QLabel::QLabel;
  // The row is refilled on every scroll step, so an unchanged label returns early and costs no
  // repaint.
  void setStatus(const std::string& label) {
    if (label == label_) return;
    label_ = label;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The theme's ground from the application's palette: a shaded row's sheet gives the
    // row a translucent ground of its own, which says nothing of the theme.
    p.setBrush(tarnwickStatusDotColour(label_, QGuiApplication::palette().color(QPalette::Window)));
    // Centred vertically at the left edge: in a label 50 high the circle's top is at 21.
    p.drawEllipse(QRectF(0, (height() - 8) / 2.0, 8, 8));
  }

 private:
  std::string label_;
};

// The Dunmere badge: a shield marked with the letter K, red while the module needs attention,
// blue otherwise. Both accents are the same in every theme; the letter is white on them.
class DunmereBadge final : public QLabel {
 public:
  using QLabel::QLabel;
  void setAttention(bool attention) {
    if (attention == attention_) return;
    attention_ = attention;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 0.5, -1, -0.5);
    QPainterPath shield;
    shield.moveTo(box.left(), box.top() + 3);
    // The control point lies above the box, but the curve only comes halfway to it: from 3 below
    // the top towards 1 above, its peak is 1 below the top.
    shield.quadTo(box.center().x(), box.top() - 1, box.right(), box.top() + 3);
    shield.lineTo(box.right(), box.top() + box.height() * 0.5);
    // The two lower curves meet at the bottom centre and form the shield's point.
    shield.quadTo(box.right(), box.bottom() - 3, box.center().x(), box.bottom());
    shield.quadTo(box.left(), box.bottom() - 3, box.left(), box.top() + box.height() * 0.5);
    shield.closeSubpath();
    p.setPen(Qt::NoPen);
    // fromRgb() ignores the alpha byte, so these six-digit values paint opaque.
    p.setBrush(QColor::fromRgb(attention_ ? 0xC62828 : 0x1565C0));
    p.drawPath(shield);
    QFont bold = font();
    bold.setBold(true);
    p.setFont(bold);
    p.setPen(Qt::white);
    p.drawText(box.adjusted(0, -1, 0, -1), Qt::AlignCenter, text());
  }

 private:
  bool attention_ = false;
};

}  // namespace

void clearActionsCell(QWidget* cell) {
  for (QObject* child : cell->children())
    if (auto* w = qobject_cast<QWidget*>(child)) {
      // Later: the old cell's button may be the one whose click repainted the table.
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
  // The layout goes at once, because a widget that still has one does not accept another.
  if (cell->layout()) delete cell->layout();
}

// Names the order that clickHeading() would set: the active ascending column offers "Z–A"; the
// active descending one and the inactive ones offer "A–Z".
std::string tarnwickSortTooltip(const std::string& label, bool active, bool descending) {
  return "Sort " + label + " " + (active && !descending ? "Z–A" : "A–Z");
}

// The label is compared as displayed text, ellipsis included, so rewording a status without
// changing it here turns its dot grey. Grounds below half lightness get the first, brighter shade
// of each pair.
QColor tarnwickStatusDotColour(const std::string& label, const QColor& ground) {
  const bool dark = ground.lightnessF() < 0.5;
  if (label == "Paused" || label == "Checking…") return QColor::fromRgb(dark ? 0xFB8C00 : 0xE65100);
  if (label == "Online") return QColor::fromRgb(dark ? 0x4CAF50 : 0x2E7D32);
  return QColor::fromRgb(dark ? 0x9E9E9E : 0x757575);
}

// One reusable line of the table. The labels are children of `widget` and go with it, so the other
// pointers own nothing; copying is barred because two copies would both dispose of the same
// widget.
struct TarnwickComputerList::Row {
  Row() = default;
  Row(const Row&) = delete;
  Row& operator=(const Row&) = delete;
  // A row leaves the view on a later turn of the loop: its button may be the one whose
  // click changed the table.
  ~Row() {
    if (!widget) return;
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
  }
  QWidget* widget = nullptr;
  QLabel* icon = nullptr;
  QLabel* name = nullptr;
  QLabel* group = nullptr;
  QLabel* pc = nullptr;
  StatusDot* dot = nullptr;
  QLabel* status = nullptr;
  DunmereBadge* badge = nullptr;
  QWidget* actions = nullptr;
  const base::Json* record = nullptr;
  std::string id;  // the computer whose actions cell this row holds
  // Set again by every fillRow() and run by eventFilter() on a double click; an empty one means
  // that column does nothing.
  Action connect, groups, modules;
};

TarnwickComputerList::TarnwickComputerList(QWidget* parent) : QWidget(parent) {
  setObjectName("computer-list");
  _frame = new QWidget(this);
  _frame->setObjectName("computer-list-frame");
  _frame->setAttribute(Qt::WA_StyledBackground, true);
  _frame->setStyleSheet("#computer-list-frame { border: 1px solid palette(mid); border-radius: 8px; }");
  _headings = new QWidget(_frame);
  _viewport = new QWidget(_frame);
  _viewport->setObjectName("computer-scroll");
  _scroll = new QScrollBar(Qt::Vertical, _frame);
  _scroll->setObjectName("computer-scrollbar");
  // Every change of the scroll value ends here, whether it came from the bar, the wheel, a heading
  // click or a shrinking range.
  connect(_scroll, &QScrollBar::valueChanged, this, [this] { layoutRows(); });
  _empty = new QLabel(_frame);
  _empty->setObjectName("computer-empty");
  _empty->setAlignment(Qt::AlignCenter);
  _empty->setWordWrap(true);
  for (const auto& h : kHeadings) {
    auto* b = new QToolButton(_headings);
    b->setObjectName(QString("sort-") + h.id);
    b->setAutoRaise(true);
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Right-to-left puts the icon after the text, so the arrow follows the label.
    b->setLayoutDirection(Qt::RightToLeft);
    b->setIconSize(QSize(14, 14));
    const TarnwickSortKey key = h.key;
    connect(b, &QToolButton::clicked, this, [this, key] { clickHeading(key); });
  }
}

// Defined here because the row pointers need the complete Row type. Members are destroyed before
// the QWidget base deletes its children, so each row's widget still exists when ~Row() detaches
// it.
TarnwickComputerList::~TarnwickComputerList() = default;

int TarnwickComputerList::rowWidgetCount() const { return static_cast<int>(_rows.size()); }

// 14 percent of the table's width, kept within 76 to 120: a table 700 wide gives 98. Headings and
// rows both call this, which keeps the column aligned.
int TarnwickComputerList::groupColumnWidth() const {
  return std::clamp(static_cast<int>(width() * 0.14), 76, 120);
}

void TarnwickComputerList::update(Inputs inputs) {
  _inputs = std::move(inputs);
  // A new refresh count drops the technician's sort choice; an update with the same count keeps
  // it. The initial -1 marks that no update has come yet, so the first one resets nothing.
  if (_inputs.refreshCount != _lastRefreshCount) {
    if (_lastRefreshCount != -1) {
      _sortKey = TarnwickSortKey::none;
      _descending = false;
    }
    _lastRefreshCount = _inputs.refreshCount;
  }
  resort();
  layoutHeadings();
  layoutRows();
}

void TarnwickComputerList::clickHeading(TarnwickSortKey key) {
  if (key == _sortKey) {
    _descending = !_descending;
  } else {
    _sortKey = key;
    _descending = false;
  }
  // This may already lay out the rows in the old order. The calls below are still needed, both for
  // the new order and because a bar already at 0 sends no signal.
  _scroll->setValue(0);
  resort();
  layoutHeadings();
  layoutRows();
}

void TarnwickComputerList::resort() {
  // Starts again from the service's order each time, so an earlier sort leaves no trace in the new
  // one.
  _ordered = _inputs.computers;
  auto statusOf = _inputs.statusOf ? _inputs.statusOf : [](const base::Json&) { return TarnwickStatus::offline; };
  sortComputers(_ordered, _sortKey, _descending, statusOf);
}

void TarnwickComputerList::layoutHeadings() {
  const int w = width();
  _frame->setGeometry(0, 0, w, height());
  _headings->setGeometry(1, 1, w - 2, kHeadingHeight);
  const bool narrow = compact();
  // The same widths as the rows, which stand beside the scroll bar.
  const int rowWidth = std::max(0, w - 2 - _scroll->sizeHint().width());
  // Must stay the same sum as in fillRow(), or headings drift from their columns. With a table
  // 1000 wide, a bar of 16 and groups shown: 982 - 340 - 120 - 16 = 506, so Name gets 278 and
  // Computer Name 227.
  const int flexible = rowWidth - kIconWidth - kStatusWidth - kBadgeWidth - kActionsWidth - (_inputs.showGroups ? groupColumnWidth() : 0) - 16;
  // Narrow, the headings share the row: each as wide as its label and arrow when they all fit,
  // the room left over shared evenly; equal parts otherwise.
  const int shownHeadings = _inputs.showGroups ? 4 : 3;
  const int narrowRoom = w - kIconWidth - 24;
  int hinted = 0;
  for (const auto& h : kHeadings)
    if (auto* b = _headings->findChild<QToolButton*>(QString("sort-") + h.id); b && (h.key != TarnwickSortKey::groupName || _inputs.showGroups)) {
      // The text is set before measuring, since the size hint depends on it.
      b->setText(QString::fromUtf8(h.label));
      hinted += b->sizeHint().width();
    }
  // -1 marks headings that do not fit. In a table 400 wide the room is 336: four headings needing
  // 300 get 9 extra each, while four needing 350 get 84 each.
  const int spare = hinted <= narrowRoom ? (narrowRoom - hinted) / shownHeadings : -1;
  int x = kIconWidth;
  for (const auto& h : kHeadings) {
    auto* b = _headings->findChild<QToolButton*>(QString("sort-") + h.id);
    if (!b) continue;
    const bool inUse = h.key != TarnwickSortKey::groupName || _inputs.showGroups;
    b->setVisible(inUse);
    if (!inUse) continue;
    const bool active = _sortKey == h.key;
    // The label, then the arrow of the sort it shows.
    const char* arrow = active ? (_descending ? "arrow_downward" : "arrow_upward") : "sort";
    b->setText(QString::fromUtf8(h.label));
    // The property remembers which arrow the button carries, so an icon is requested only when its
    // name changes. Without an icon source it stays unset, and a later source still gets its turn.
    if (b->property("sortIcon").toString() != arrow && _inputs.sortIcon) {
      b->setIcon(_inputs.sortIcon(arrow));
      b->setProperty("sortIcon", arrow);
    }
    b->setToolTip(QString::fromStdString(tarnwickSortTooltip(h.label, active, _descending)));
    int width = 0;
    if (narrow) {
      width = spare >= 0 ? b->sizeHint().width() + spare : narrowRoom / shownHeadings;
    } else {
      switch (h.key) {
        case TarnwickSortKey::siteName: width = std::max(80, flexible * 55 / 100); break;
        case TarnwickSortKey::groupName: width = groupColumnWidth(); break;
        case TarnwickSortKey::pcName: width = std::max(80, flexible * 45 / 100); break;
        default: width = kStatusWidth; break;
      }
    }
    // A heading starts where its column's text starts: the button is as wide as its label,
    // never wider than the column (a button draws its label centred).
    b->setGeometry(x + 1, 2, std::min(width, b->sizeHint().width()), kHeadingHeight - 4);
    // Advances by the column's width, not the narrower button's, so the next heading starts at its
    // own column.
    x += width;
  }
}

void TarnwickComputerList::layoutRows() {
  const int w = width();
  const int top = kHeadingHeight + 2;
  const int viewHeight = std::max(0, height() - top - 1);
  const int barWidth = _scroll->sizeHint().width();
  _viewport->setGeometry(1, top, std::max(0, w - 2 - barWidth), viewHeight);
  _scroll->setGeometry(w - 1 - barWidth, top, barWidth, viewHeight);
  _empty->setGeometry(_viewport->geometry());

  const int h = rowHeight();
  const int total = static_cast<int>(_ordered.size()) * h;
  // A smaller range can clamp the value, and that signal runs this function again from within. The
  // offset is therefore read only after the range is set.
  _scroll->setRange(0, std::max(0, total - viewHeight));
  _scroll->setPageStep(std::max(1, viewHeight));
  _scroll->setSingleStep(h / 2);
  _scroll->setVisible(true);  // always shown

  if (_ordered.empty()) {
    _empty->setText(QString::fromStdString(_inputs.emptyText));
    _empty->show();
    _empty->raise();
    // An empty table keeps no rows, so rowWidgetCount() is 0.
    _rows.clear();
    return;
  }
  _empty->hide();

  // A change between the one-line and two-line layouts makes the rows anew.
  if (compact() != _lastCompact) {
    _rows.clear();
    _lastCompact = compact();
  }
  const int offset = _scroll->value();
  const int first = offset / h;
  // One past the last row in view. With rows of 50, a view of 400 and an offset of 120, `first` is
  // 2 and `last` is 520 / 50 + 1 = 11: rows 2 to 10, the first drawn from y = -20.
  const int last = std::min(static_cast<int>(_ordered.size()), (offset + viewHeight) / h + 1);
  const std::size_t needed = static_cast<std::size_t>(std::max(0, last - first));

  // Each computer in view keeps the row it had: a refresh must not take away the button
  // that holds the keyboard focus or whose menu is open. Rows of computers that left the
  // view are reused for the ones that came in; any left over go.
  std::vector<std::unique_ptr<Row>> placed(needed);
  std::vector<std::unique_ptr<Row>> spare;
  for (auto& row : _rows) {
    bool kept = false;
    for (std::size_t i = 0; i < needed && !kept; ++i) {
      // A filled slot is skipped, so two records with the same id each get a row of their own. The
      // loop stops once `kept` is set, before the moved-from `row` would be read again.
      if (placed[i] || row->id != jsonText(*_ordered[static_cast<std::size_t>(first) + i], "id")) continue;
      placed[i] = std::move(row);
      kept = true;
    }
    if (!kept) spare.push_back(std::move(row));
  }
  for (auto& slot : placed) {
    if (slot) continue;
    if (!spare.empty()) {
      // The reused row still carries its former computer's id, which is how fillRow() knows to
      // empty its actions cell.
      slot = std::move(spare.back());
      spare.pop_back();
      continue;
    }
    auto row = std::make_unique<Row>();
    row->widget = new QWidget(_viewport);
    row->widget->setAttribute(Qt::WA_StyledBackground, true);
    auto label = [&row] {
      auto* l = new QLabel(row->widget);
      l->setTextFormat(Qt::PlainText);
      return l;
    };
    row->icon = label();
    row->icon->setAlignment(Qt::AlignCenter);
    row->name = label();
    QFont bold = row->name->font();
    bold.setBold(true);
    row->name->setFont(bold);
    row->group = label();
    row->pc = label();
    row->dot = new StatusDot(row->widget);
    row->dot->setObjectName("status-dot");
    row->status = label();
    row->badge = new DunmereBadge(row->widget);
    row->badge->setAlignment(Qt::AlignCenter);
    row->actions = new QWidget(row->widget);
    // Only these four labels report double clicks; eventFilter() must know each label listed here.
    for (QLabel* l : {row->name, row->group, row->pc, static_cast<QLabel*>(row->badge)}) l->installEventFilter(this);
    slot = std::move(row);
  }
  // Disposes of the rows nobody reused. By now `_rows` holds only empty pointers, since each row
  // moved to `placed` or `spare`.
  spare.clear();
  _rows = std::move(placed);
  for (std::size_t i = 0; i < needed; ++i) {
    const int index = first + static_cast<int>(i);
    Row& row = *_rows[i];
    // The geometry comes first because fillRow() takes its width and height from the widget.
    row.widget->setGeometry(0, index * h - offset, _viewport->width(), h);
    fillRow(row, *_ordered[static_cast<std::size_t>(index)], index);
    // A child created under a visible parent stays hidden until shown.
    row.widget->show();
  }
}

void TarnwickComputerList::fillRow(Row& row, const base::Json& record, int index) {
  row.record = &record;
  row.widget->setObjectName(QString::fromStdString("computer-" + jsonText(record, "id")));
  // Shading follows the position in the table, not the slot on screen, so the stripes move with
  // the rows while scrolling.
  const bool shaded = index % 2 == 1;
  if (row.widget->property("shade").toBool() != shaded) {
    row.widget->setProperty("shade", shaded);
    // Qt does not re-evaluate property selectors in a style sheet when the property changes;
    // polishing again applies the new shade.
    row.widget->style()->unpolish(row.widget);
    row.widget->style()->polish(row.widget);
  }
  const TarnwickStatus status = _inputs.statusOf ? _inputs.statusOf(record) : TarnwickStatus::offline;
  const bool narrow = compact();
  const int w = row.widget->width();
  const int h = row.widget->height();
  const int flexible = w - kIconWidth - kStatusWidth - kBadgeWidth - kActionsWidth - (_inputs.showGroups ? groupColumnWidth() : 0) - 16;

  const std::string platform = platformWord(record);
  std::string word = "other", platformLabel = "Computer";
  if (platform == "linux" || platform == "ubuntu") word = "linux", platformLabel = "Linux";
  else if (platform == "windows") word = "windows", platformLabel = windowsLabel(record);
  else if (platform == "darwin") word = "darwin", platformLabel = "macOS";
  QPixmap picture = _inputs.platformPicture ? _inputs.platformPicture(word) : QPixmap();
  if (word == "windows" && _inputs.windowsPicture) picture = _inputs.windowsPicture(jsonText(record, "windowsVersion"));
  // Without a picture the platform's first letter stands in, such as "L" for Linux. Text and
  // pixmap replace each other in a QLabel, so a reused row shows no leftover.
  if (picture.isNull()) row.icon->setText(QString::fromStdString(platformLabel.substr(0, 1)));
  else row.icon->setPixmap(picture);
  row.icon->setToolTip(QString::fromStdString(platformLabel));
  row.icon->setAccessibleName(QString::fromStdString(platformLabel));

  const std::string site = jsonText(record, "siteName");
  // A group name that is missing, null or not a string shows as a dash.
  const std::string group = record.is_object() && record.contains("groupName") && record["groupName"].is_string()
                                ? record["groupName"].get<std::string>()
                                : std::string("—");
  const std::string pc = jsonText(record, "pcName");
  const std::string label = tarnwickStatusLabel(record, status);
  row.dot->setStatus(label);
  row.status->setText(QString::fromStdString(label));
  row.status->setObjectName("status");

  const bool badge = jsonTrue(record, "dunmereEnabled");
  row.badge->setVisible(badge);
  if (badge) {
    const bool attention = dunmereAttention(record);
    row.badge->setText("K");
    row.badge->setAttention(attention);
    row.badge->setAccessibleName("Dunmere enabled");
    row.badge->setToolTip(attention ? "Dunmere needs attention: open modules for details" : "Dunmere enabled");
  }

  // A missing provider resets the action to empty, so a reused row cannot run one of its former
  // computer.
  row.connect = _inputs.connectionActionFor ? _inputs.connectionActionFor(record) : Action();
  row.groups = _inputs.groupsActionFor ? _inputs.groupsActionFor(record) : Action();
  row.modules = _inputs.modulesActionFor ? _inputs.modulesActionFor(record) : Action();
  for (QLabel* l : {row.name, row.pc}) l->setCursor(row.connect ? Qt::PointingHandCursor : Qt::ArrowCursor);
  row.group->setCursor(row.groups ? Qt::PointingHandCursor : Qt::ArrowCursor);

  if (!narrow) {
    int x = 0;
    row.icon->setGeometry(x, 0, kIconWidth, h);
    x += kIconWidth;
    const int nameWidth = std::max(80, flexible * 55 / 100);
    row.name->setGeometry(x + 6, 0, nameWidth - 12, h);
    x += nameWidth;
    row.group->setVisible(_inputs.showGroups);
    if (_inputs.showGroups) {
      row.group->setGeometry(x + 6, 0, groupColumnWidth() - 12, h);
      x += groupColumnWidth();
    }
    const int pcWidth = std::max(80, flexible * 45 / 100);
    row.pc->setGeometry(x + 6, 0, pcWidth - 12, h);
    x += pcWidth;
    row.dot->setGeometry(x + 6, 0, 14, h);
    row.status->setGeometry(x + 20, 0, kStatusWidth - 24, h);
    x += kStatusWidth;
    row.badge->setGeometry(x + 4, (h - 22) / 2, 22, 22);
    x += kBadgeWidth;
    // Held to the right edge unless the columns reach further. In a row 982 wide with groups, the
    // columns end at 815 and the cell starts at 982 - 150 - 4 = 828.
    row.actions->setGeometry(std::max(x, w - kActionsWidth - 4), 0, kActionsWidth, h);
  } else {
    // Two lines of 42: icon, name and computer name above; group, status, badge and actions below.
    const int line = h / 2;
    row.icon->setGeometry(0, 0, kIconWidth, line);
    const int half = std::max(60, (w - kIconWidth) / 2);
    row.name->setGeometry(kIconWidth + 6, 0, half - 12, line);
    row.pc->setGeometry(kIconWidth + half + 6, 0, half - 12, line);
    int x = kIconWidth;
    row.group->setVisible(_inputs.showGroups);
    if (_inputs.showGroups) row.group->setGeometry(x + 6, line, groupColumnWidth() - 12, line);
    // The group's space is kept even when groups are hidden, so the status starts at the same
    // place either way.
    x += groupColumnWidth();
    row.dot->setGeometry(x + 6, line, 14, line);
    row.status->setGeometry(x + 20, line, kStatusWidth - 24, line);
    x += kStatusWidth;
    row.badge->setGeometry(x + 4, line + (line - 22) / 2, 22, 22);
    row.actions->setGeometry(std::max(x + kBadgeWidth, w - kActionsWidth - 4), line, kActionsWidth, line);
  }
  // Texts are cut only now, since the labels' widths were set just above; the tooltips keep the
  // full text.
  row.name->setText(elided(row.name, site, row.name->width()));
  row.name->setToolTip(QString::fromStdString(site));
  row.name->setObjectName("name");
  row.group->setText(elided(row.group, group, row.group->width()));
  row.group->setToolTip(QString::fromStdString(group));
  row.pc->setText(elided(row.pc, pc, row.pc->width()));
  row.pc->setToolTip(QString::fromStdString(pc));
  row.pc->setObjectName("pcName");

  // The same computer's cell is updated where it stands; a row that now shows another
  // computer gets a new cell.
  const std::string id = jsonText(record, "id");
  if (row.id != id) {
    clearActionsCell(row.actions);
    row.id = id;
  }
  // Runs on every fill, scroll steps included, so the callback must cope with a cell it has
  // already built.
  if (_inputs.actionsFor) _inputs.actionsFor(row.actions, record);
}

bool TarnwickComputerList::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonDblClick) {
    for (const auto& row : _rows) {
      if (watched == row->name || watched == row->pc) {
        if (row->connect) row->connect();
        // The double click is consumed even when the row has no action for it.
        return true;
      }
      if (watched == row->group) {
        if (row->groups) row->groups();
        return true;
      }
      if (watched == row->badge) {
        if (row->modules) row->modules();
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TarnwickComputerList::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Width decides both the columns and the one-line or two-line form, but not the order, so
  // nothing is sorted here.
  layoutHeadings();
  layoutRows();
}

void TarnwickComputerList::wheelEvent(QWheelEvent* event) {
  // A usual wheel notch reports 120, which moves the table 60 pixels; the bar clamps the value at
  // either end.
  _scroll->setValue(_scroll->value() - event->angleDelta().y() / 2);
  event->accept();
}

}  // namespace tarnwick::app
