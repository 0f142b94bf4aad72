#pragma once
// Entries of the desktop popup menus: a caller lists them and each turns itself into the popup
// menu's items when the menu opens. A button, a check box with its own read state, a check box
// bound to a state the caller owns, and a divider. Entries are owned through shared pointers,
// so an item that outlives its entry's list does nothing.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QCoro/QCoroTask>
#include <QMargins>

#include "app/shell/reactive.h"
#include "app/shell/widgets/popup_menu.h"

class QWidget;

namespace tarnwick::app {

class ShellContext;

struct MenuConfig {
  double height = 20;  // entries are 20 high whatever this says
  double dividerHeight = 16;
  std::optional<double> boxWidth;
  QColor commonColor;
};

struct MenuTextStyle {
  double size = 14;
  int weight = 400;
  QColor color;  // invalid: the widget's own
  bool operator==(const MenuTextStyle&) const = default;
};

// An item that only holds its content: the content's own actions decide whether the menu
// closes.
class MenuEntryItem final : public PopupMenuEntry {
 public:
  MenuEntryItem(QWidget* content, double height);
  // Closes the menu when it can be closed; false when it cannot.
  bool tryClose();
};

class MenuEntryBase : public std::enable_shared_from_this<MenuEntryBase> {
 public:
  static constexpr double kItemHeight = 20;
  virtual ~MenuEntryBase() = default;

  bool dismissOnClicked = false;
  std::function<void()> dismissCallback;
  // Absent: enabled.
  std::shared_ptr<Reactive<bool>> enabled;

  virtual std::vector<PopupMenuEntry*> build(ShellContext& ctx, const MenuConfig& conf) = 0;
  // Size 14, weight 400, the theme's large-title colour.
  static MenuTextStyle enabledStyle(ShellContext& ctx);
  // Size 14, weight 400, grey.
  static MenuTextStyle disabledStyle();
};

class MenuEntryButton final : public MenuEntryBase {
 public:
  MenuEntryButton(std::function<QWidget*(const MenuTextStyle&)> childBuilder, std::function<void()> onPressed,
                  std::optional<QMargins> padding = std::nullopt, bool dismissOnClicked = false,
                  std::shared_ptr<Reactive<bool>> enabled = nullptr, std::function<void()> dismissCallback = {});
  std::vector<PopupMenuEntry*> build(ShellContext& ctx, const MenuConfig& conf) override;

  std::function<QWidget*(const MenuTextStyle&)> childBuilder;
  std::function<void()> onPressed;
  std::optional<QMargins> padding;
};

enum class SwitchType { sswitch, scheckbox };

class MenuEntrySwitchBase : public MenuEntryBase {
 public:
  SwitchType switchType = SwitchType::scheckbox;
  std::string text;
  std::optional<QMargins> padding;
  // Made on the first build when absent.
  std::shared_ptr<Reactive<MenuTextStyle>> textStyle;

  virtual Reactive<bool>& curOption() = 0;
  virtual QCoro::Task<void> setOption(std::optional<bool> value) = 0;
  bool isEnabled() const { return !enabled || enabled->get(); }
  std::vector<PopupMenuEntry*> build(ShellContext& ctx, const MenuConfig& conf) override;

 protected:
  // Closes the menu when asked to and it can be closed, then runs the dismiss callback.
  void tryPop(MenuEntryItem* item);
};

// A check box that reads its state through `getter` and shows what was really stored.
class MenuEntrySwitch final : public MenuEntrySwitchBase {
 public:
  using Getter = std::function<QCoro::Task<bool>()>;
  using Setter = std::function<QCoro::Task<void>(bool)>;
  // Starts the first read.
  static std::shared_ptr<MenuEntrySwitch> create(Getter getter, Setter setter, std::string text,
                                                 bool dismissOnClicked = false,
                                                 std::shared_ptr<Reactive<bool>> enabled = nullptr,
                                                 std::optional<QMargins> padding = std::nullopt);
  Reactive<bool>& curOption() override { return curOption_; }
  QCoro::Task<void> setOption(std::optional<bool> value) override;

 private:
  MenuEntrySwitch() = default;
  static QCoro::Task<void> read(std::weak_ptr<MenuEntrySwitch> self);
  Getter getter_;
  Setter setter_;
  Reactive<bool> curOption_{false};
};

// A check box bound to a state the caller owns.
class MenuEntrySwitchSync final : public MenuEntrySwitchBase {
 public:
  using Setter = std::function<QCoro::Task<void>(bool)>;
  MenuEntrySwitchSync(Setter setter, std::string text, std::shared_ptr<Reactive<bool>> curOption,
                      bool dismissOnClicked = false, std::shared_ptr<Reactive<bool>> enabled = nullptr,
                      std::optional<QMargins> padding = std::nullopt);
  Reactive<bool>& curOption() override { return *curOption_; }
  QCoro::Task<void> setOption(std::optional<bool> value) override;

 private:
  Setter setter_;
  std::shared_ptr<Reactive<bool>> curOption_;
};

class MenuEntryDivider final : public MenuEntryBase {
 public:
  std::vector<PopupMenuEntry*> build(ShellContext& ctx, const MenuConfig& conf) override;
};

// The popup items of a list of entries, in order.
std::vector<PopupMenuEntry*> buildMenuEntries(ShellContext& ctx, const std::vector<std::shared_ptr<MenuEntryBase>>& entries,
                                              const MenuConfig& conf);

}  // namespace tarnwick::app
