#pragma once
// The controls every settings tab is built from: the titled card, the option check box over
// an option store, the radio row, the raised buttons, the indented labelled row and the lock
// bar of the locked tabs. Every label goes through the translation.
#include <functional>
#include <optional>
#include <string>

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "app/shell/widgets/layout_clear.h"
#include "app/shell/shell_core.h"
#include "app/native/lifetime.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QVBoxLayout;

namespace tarnwick::app {

class ShellContext;

namespace settings {

// The theme's text colour of a disabled control.
QColor disabledTextColor(ShellContext& ctx);
// The theme's accent colour.
QColor accentColor(ShellContext& ctx);

// A card 540 units wide: the translated title at size 20 over its controls.
class Card : public QWidget {
 public:
  Card(ShellContext& ctx, const std::string& title, QWidget* parent = nullptr);
  // Appends a control (none is skipped).
  void add(QWidget* child);
  QVBoxLayout* body() const { return body_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* body_ = nullptr;
  QColor fill_;
};

// A frameless scroll area over `body` through which the page's background shows.
QScrollArea* scrollArea(QWidget* body);

struct OptionCheckBoxParams {
  bool enabled = true;
  std::optional<bool> fakeValue;  // shown instead of the stored value; the row is then disabled
  bool isServer = true;           // the core's options; false: the local options
  std::function<bool()> optGetter;
  std::function<QCoro::Task<CoreWritten>(std::string key, bool value)> optSetter;
  bool reverse = false;  // the box shows the negation of the stored value
  QWidget* trailing = nullptr;
  std::function<void(bool)> update;  // the value read back after each change, not negated
  std::string tooltip;               // translated
  std::string objectName;            // default: the key
};

// A check-box row over one option: what it shows is read from the store (or `optGetter`),
// and every change is written and then read back, so the box ends showing what the store holds.
class OptionCheckBox : public QWidget {
 public:
  using Params = OptionCheckBoxParams;
  OptionCheckBox(ShellContext& ctx, const std::string& label, std::string key, Params params = {},
                 QWidget* parent = nullptr);

  bool shownValue() const;
  // Whether the user can change it: enabled and not fixed.
  bool interactive() const { return enabled_ && !fixed_; }
  QCheckBox* box() const { return box_; }
  QLabel* label() const { return label_; }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool read();
  void display(bool stored);
  QCoro::Task<void> change(bool wanted);

  ShellContext& ctx_;
  std::string key_;
  Params params_;
  bool enabled_ = true;
  bool fixed_ = false;
  QCheckBox* box_ = nullptr;
  QLabel* label_ = nullptr;
  Lifetime lifetime_;
};

// A radio row, selected when `value` equals `groupValue`; without `onChanged` it is disabled.
class Radio : public QWidget {
 public:
  Radio(ShellContext& ctx, std::string value, const std::string& groupValue, const std::string& label,
        std::function<void(const std::string&)> onChanged, QWidget* parent = nullptr);
  QRadioButton* radio() const { return radio_; }
  bool selected() const;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void choose();
  std::string value_;
  bool selected_ = false;
  std::function<void(const std::string&)> onChanged_;
  QRadioButton* radio_ = nullptr;
};

// A raised button with the translated label, inside a tooltip when one is given.
QPushButton* Button(ShellContext& ctx, const std::string& label, std::function<void()> onPressed,
                    bool enabled = true, const std::string& tooltip = {});
// The same, indented by 48 units under the line above.
QWidget* SubButton(ShellContext& ctx, const std::string& label, std::function<void()> onPressed, bool enabled);
// The translated label, ": " and the control, indented by 48 units.
QWidget* SubLabeledWidget(ShellContext& ctx, const std::string& label, QWidget* control, bool enabled);
// A plain row of widgets from the left (nulls skipped), with the given left indent.
QWidget* row(std::initializer_list<QWidget*> children, int indent = 0);

// The lock bar: while `locked`, a card with one button (a shield and the translated label)
// that asks for the unlock PIN, or without one for administrator permission, and runs
// `unlock` once given; null while unlocked.
QWidget* _lock(ShellContext& ctx, bool locked, const std::string& label, std::function<void()> unlock);

// The field's filter in allow mode: a text that matches `pattern` as a whole passes, any other
// text is replaced by the empty text.
void allowOnly(QLineEdit* field, const QString& pattern);

// Clears a layout, deleting its widgets later.
using app::clearLayout;

}  // namespace settings
}  // namespace tarnwick::app
