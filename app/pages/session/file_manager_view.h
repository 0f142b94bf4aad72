#pragma once
// One pane of a file-transfer tab: this computer's side or the peer's. Above the list, the
// toolbar (which computer, navigation, the location bar, the actions on the selection and
// the copy to the other pane); below it the column header with sorting and resizable
// columns and the list of the side's folder, with selection by click, Ctrl and Shift,
// double click to open, the right-click menu and type-ahead search.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QIcon>
#include <QAbstractScrollArea>
#include <QCoro/QCoroTask>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include "app/shell/widgets/list_search_action_listener.h"
#include "app/pages/session/file_manager_icons.h"
#include "app/models/file_records.h"
#include "app/native/lifetime.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace tarnwick::app {

class WindowContext;
class ShellContext;
class MenuButton;
class DraggableDivider;
namespace models {
class FFI;
class FileController;
}  // namespace models

class FileManagerView;

// The rows of a pane: only the rows in view are drawn, each 30 high.
class FileListArea final : public QAbstractScrollArea {
 public:
  static constexpr int kRowHeight = 30;
  explicit FileListArea(FileManagerView& view, QWidget* parent = nullptr);
  // The row under a point of the viewport, or -1.
  int rowAt(QPoint viewportPoint) const;
  void updateRange();
  // Scrolls so that row i is at the top, within the scroll range.
  void scrollToRow(int row);
  int scrollOffset() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void enterEvent(QEnterEvent* event) override;

 private:
  FileManagerView& view_;
};

class FileManagerView final : public QWidget {
 public:
  FileManagerView(WindowContext& window, models::FileController& controller, std::shared_ptr<models::FFI> ffi,
                  QWidget* parent = nullptr);
  ~FileManagerView() override;

  models::FileController& controller() { return controller_; }
  bool isLocal() const;
  models::SelectedItems& selectedItems();

  // Column widths, updated for the current window width at every build.
  void _handleColumnPorportions(double windowWidth);
  double nameWidth() const { return nameWidth_; }
  double modifiedWidth() const { return modifiedWidth_; }
  double sizeWidth() const { return sizeWidth_; }
  double minimumColumnWidth() const { return minColumnWidth_; }
  // A divider moved by dx: 0 is the one between name and modified, 1 between modified and size.
  void _onDrag(int divider, double dx);

  // A tap on a column header; the arrow each header shows (none for the others).
  void headerTap(models::SortBy column);
  std::optional<bool> headerArrow(models::SortBy column) const;

  // The entries the list shows: the folder's, filtered by the search text.
  std::vector<models::EntryPtr> shownEntries() const;
  // A tap on a row, with the modifiers held.
  void tapEntry(const models::EntryPtr& entry, Qt::KeyboardModifiers modifiers);
  // The right-click menu's items for an entry ("Rename" or nothing).
  std::vector<std::string> menuItemsFor(const models::EntryPtr& entry) const;
  // Opens the right-click menu of an entry at a global position.
  void openRowMenu(const models::EntryPtr& entry, QPoint globalPosition);
  models::EntryPtr menuRow() const { return menuRow_; }

  // Type-ahead.
  void onSearch(const QString& text);
  void onNext(const QString& text);
  void _jumpToEntry(const models::EntryPtr& entry);

  // The location bar and the search filter.
  models::LocationStatus locationStatus() const { return locationStatus_; }
  const QString& searchText() const { return searchText_; }
  void onSearchText(const QString& text);
  void tapLocationBar();
  void pressSearchButton();
  // The breadcrumb items of the current folder: their labels and the paths they open.
  struct Crumb {
    QString label;
    std::string path;
    QIcon icon;  // shown in the drive menu
  };
  std::vector<Crumb> getPathBreadCrumbItems() const;
  void openCrumb(size_t index);
  // The drive menu's entries: label and path; waits for the drive list on Windows sides.
  QCoro::Task<std::vector<Crumb>> driveMenuEntries();
  // Enter in the path or search field.
  void submitLocation(const QString& text);
  // Row 3.
  void pressHome();
  void pressDelete();
  void pressTransfer();
  bool actionsEnabled() const;
  QCoro::Task<void> showCreateFolderDialog();
  void toggleShowHidden();
  void selectAll();
  void unselectAll();
  // The computer's name line of the header (technician app only).
  QString computerName() const;

  // Widgets, for tests and the toolbar's layout.
  QWidget* headTools() const { return headTools_; }
  FileListArea* list() const { return list_; }
  QLineEdit* locationField() const { return locationField_; }
  MenuButton* transferButton() const { return transfer_; }
  MenuButton* deleteButton() const { return delete_; }
  std::vector<DraggableDivider*> dividers() const { return dividers_; }

  // Pieces the list draws.
  const ShellContext* shellForDrawing() const;
  int doubleClickTime() const { return doubleClickTime_; }
  // The row pictures of folders and files ("assets/folder.svg", "assets/file.svg"), made once.
  const QPixmap& folderPicture();
  const QPixmap& filePicture();
  std::function<void(const std::string&)> logHook;  // tests read the log here too

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class FileListArea;
  void build();
  QWidget* buildHeader();
  QWidget* headTools();
  QWidget* buildComputerRow();
  QWidget* buildNavigationRow();
  QWidget* buildActionRow();
  void rebuildLocationBar();
  void rebuildHeader();
  void refreshList();
  void refreshActions();
  void refreshComputer();
  void onDirectoryChanged();
  bool _checkDoubleClick(const models::EntryPtr& entry);
  void _onSelectedChanged(const std::vector<models::EntryPtr>& shown, const models::EntryPtr& entry,
                          Qt::KeyboardModifiers modifiers);
  void breadCrumbScrollToEnd();
  void log(const std::string& line) const;
  std::string tr(const std::string& text) const;
  int64_t nowMs() const;
  QColor textColour() const;
  // The toolbar's icons in the window's theme as it is now.
  QColor iconColour() const;
  MenuButton* toolButton(const std::string& tooltip, FileGlyph glyph, std::function<void()> action, int turns = 0);
  void refreshIcons();
  void tintSearchButton();

  WindowContext& window_;
  models::FileController& controller_;
  std::shared_ptr<models::FFI> ffi_;
  std::unique_ptr<TimeoutStringBuffer> typeAhead_;

  models::LocationStatus locationStatus_ = models::LocationStatus::bread;
  QString searchText_;
  double nameWidth_ = 0, modifiedWidth_ = 0, sizeWidth_ = 0;
  std::optional<double> previousWindowWidth_;
  double minColumnWidth_ = 0;
  int doubleClickTime_ = 500;
  int64_t lastClickTime_ = 0;
  models::EntryPtr lastClicked_;
  models::EntryPtr menuRow_;
  std::optional<bool> headerState_[4];

  QVBoxLayout* column_ = nullptr;
  QWidget* headTools_ = nullptr;
  QWidget* header_ = nullptr;
  QHBoxLayout* headerRow_ = nullptr;
  std::vector<DraggableDivider*> dividers_;
  FileListArea* list_ = nullptr;
  QWidget* platformTile_ = nullptr;
  QLabel* nameLine_ = nullptr;
  QWidget* locationBar_ = nullptr;
  QHBoxLayout* locationRow_ = nullptr;
  QScrollArea* crumbScroller_ = nullptr;
  QLineEdit* locationField_ = nullptr;
  MenuButton* searchButton_ = nullptr;
  QLabel* locationIcon_ = nullptr;  // before the path or search field
  struct ToolIcon {
    QPointer<MenuButton> button;
    FileGlyph glyph;
    int turns = 0;
  };
  std::vector<ToolIcon> toolIcons_;  // the buttons whose picture never changes, to tint again
  MenuButton* delete_ = nullptr;
  MenuButton* transfer_ = nullptr;
  QLabel* transferLabel_ = nullptr;
  std::string platform_;
  QPixmap folderPicture_, filePicture_;
  int directoryListener_ = 0;
  int selectionListener_ = 0;
  int peerListener_ = 0;
  Lifetime lifetime_;
};

}  // namespace tarnwick::app
