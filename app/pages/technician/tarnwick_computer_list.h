#pragma once
// The console's computer table: sortable headings, one line per computer when wide and
// two when narrow, alternate shading, and rows made only for the computers in view.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QIcon>
#include <QPixmap>
#include <QScrollBar>
#include <QWidget>

#include "app/pages/technician/tarnwick_fleet.h"

class QLabel;
class QToolButton;

namespace tarnwick::app {

inline constexpr int kCompactBelowWidth = 620;
inline constexpr int kWideRowHeight = 50;
inline constexpr int kCompactRowHeight = 84;

class TarnwickComputerList final : public QWidget {
 public:
  using Action = std::function<void()>;
  struct Inputs {
    std::vector<const base::Json*> computers;  // filtered, in the service's order
    std::function<TarnwickStatus(const base::Json&)> statusOf;
    // Builds the actions cell of a row into an empty `cell`, or updates the controls it
    // built there before for the same computer (they stay, with their focus and menus).
    std::function<void(QWidget* cell, const base::Json& record)> actionsFor;
    std::string emptyText;
    std::function<Action(const base::Json&)> connectionActionFor;
    std::function<Action(const base::Json&)> groupsActionFor;
    std::function<Action(const base::Json&)> modulesActionFor;
    // The platform's picture by word: "windows", "linux", "darwin" or "other".
    std::function<QPixmap(const std::string&)> platformPicture;
    // The Windows mark with its version badge, by the record's `windowsVersion`.
    std::function<QPixmap(const std::string&)> windowsPicture;
    // The headings' sort icons by name: "sort" (not the sort column), "arrow_upward", "arrow_downward".
    std::function<QIcon(const std::string&)> sortIcon;
    bool showGroups = false;
    int refreshCount = 0;
  };

  explicit TarnwickComputerList(QWidget* parent = nullptr);
  ~TarnwickComputerList() override;

  // Takes new inputs and rebuilds the rows in view.
  void update(Inputs inputs);

  bool compact() const { return width() < kCompactBelowWidth; }
  TarnwickSortKey sortKey() const { return _sortKey; }
  bool descending() const { return _descending; }
  // The records in table order.
  const std::vector<const base::Json*>& ordered() const { return _ordered; }
  // Row widgets that exist now (only those in view).
  int rowWidgetCount() const;
  void clickHeading(TarnwickSortKey key);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Row;
  void resort();
  void layoutHeadings();
  void layoutRows();
  void fillRow(Row& row, const base::Json& record, int index);
  int rowHeight() const { return compact() ? kCompactRowHeight : kWideRowHeight; }
  int groupColumnWidth() const;

  Inputs _inputs;
  std::vector<const base::Json*> _ordered;
  TarnwickSortKey _sortKey = TarnwickSortKey::none;
  bool _descending = false;
  int _lastRefreshCount = -1;
  bool _lastCompact = false;

  QWidget* _frame = nullptr;
  QWidget* _headings = nullptr;
  QWidget* _viewport = nullptr;
  QScrollBar* _scroll = nullptr;
  QLabel* _empty = nullptr;
  std::vector<std::unique_ptr<Row>> _rows;
};

// Empties an actions cell; its widgets go on a later turn of the loop.
void clearActionsCell(QWidget* cell);

// "Sort <label> A–Z" or "Z–A" (what the next click does).
std::string tarnwickSortTooltip(const std::string& label, bool active, bool descending);

// The status dot's colour for a status label on a ground: orange while paused or checking,
// green while online, grey otherwise, each in the shade that stands out at least 3:1 from a
// light or a dark ground (and from the shaded rows on it).
QColor tarnwickStatusDotColour(const std::string& label, const QColor& ground);

}  // namespace tarnwick::app
