/*
 * Loads the saved choice for incoming print jobs and asks, in a dialog, which printer a job goes
 * to. PrinterOptions::load reads the stored options and repairs a choice whose printer has
 * vanished. showPrinterJobDialog copies the result into a shared State, from which its builder
 * makes the widgets; their handlers change that State through setState. Until OK or Cancel the
 * printer choice lives in the State alone, and the two buttons decide what is written back to the
 * local options.
 */
#include "app/shell/widgets/printer_options.h"

#include "app/shell/widgets/dialog_questions.h"

#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "app/shell/common.h"
#include "app/shell/shell_context.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/dialog_button.h"
#include "app/shell/widgets/overlay_dialog_manager.h"

namespace tarnwick::app {

namespace {

// These four strings are the stored option keys, so changing the spelling of one would lose sight
// of the values already saved under it.
constexpr const char* kAction = "printer-incomming-job-action";
constexpr const char* kSelectedName = "printer-selected-name";
constexpr const char* kDialogSave = "allow-printer-dialog-save";
constexpr const char* kAutoPrint = "allow-printer-auto-print";
constexpr int kRowHeight = 30;
constexpr int kListWidth = 500;
constexpr unsigned kPrinterAccent = 0x2C8CFF;

// A read that yields no value counts as an empty string, which for the action means the default
// printer.
std::string localOption(ShellContext& ctx, const char* key) { return ctx.core().mainGetLocalOption(key).value_or(""); }

void setLocalOption(ShellContext& ctx, const char* key, const std::string& value) {
  ctx.core().mainSetLocalOption(key, value);
}

// A printer row that a click chooses.
class PrinterRow final : public QLabel {
 public:
  PrinterRow(const QString& name, std::function<void()> onClick) : QLabel(name), onClick_(std::move(onClick)) {
    setObjectName("printerRow");
    setFixedHeight(kRowHeight);
    setContentsMargins(8, 0, 8, 0);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent*) override {
    if (onClick_) onClick_();
  }

 private:
  std::function<void()> onClick_;
};

}  // namespace

int printerListHeight(size_t printers) {
  // The count is clamped before the cast: 0 printers give 90 pixels, 5 give 150 and 20 give 240,
  // with the rest reached by scrolling.
  return kRowHeight * static_cast<int>(std::clamp<size_t>(printers, 3, 8));
}

PrinterOptions PrinterOptions::load(ShellContext& ctx) {
  PrinterOptions o;
  o.action = localOption(ctx, kAction);
  // An unknown stored action falls back to the default printer in the returned value; the stored
  // option itself is left as it is.
  if (o.action != "dismiss" && o.action != "selected") o.action.clear();
  // A failed printer query is treated as an empty list, so a saved "selected" choice is then reset
  // below.
  o.printerNames = getPrinterNames(ctx).value_or(std::vector<std::string>{});
  o.printerName = localOption(ctx, kSelectedName);
  const bool known = std::find(o.printerNames.begin(), o.printerNames.end(), o.printerName) != o.printerNames.end();
  // With "Office" saved and only "Lab" and "Hall" present, the stored action becomes empty, the
  // stored name becomes "Lab", and the caller gets the same pair. For the other actions an unknown
  // name is kept, as it is not in use.
  if (!known && o.action == "selected") {
    // The saved printer is gone: back to the default printer, with the first one chosen.
    setLocalOption(ctx, kAction, "");
    o.printerName = o.printerNames.empty() ? std::string() : o.printerNames.front();
    setLocalOption(ctx, kSelectedName, o.printerName);
    o.action.clear();
  }
  return o;
}

void showPrinterJobDialog(ShellContext& ctx, OverlayDialogManager& dialogs,
                          std::function<void(const std::string& printer)> respond) {
  // The builder and the button handlers hold this through a shared_ptr, so the choices outlast the
  // widgets of one builder call and the return of showPrinterJobDialog. ctx is captured by
  // reference and must outlive the dialog.
  struct State {
    PrinterOptions options;
    std::string choice;
    std::string printer;
    bool save = false;
    bool dontShow = false;
  };
  auto s = std::make_shared<State>();
  s->options = PrinterOptions::load(ctx);
  // The dialog has no radio for "dismiss", so that saved action opens with the default printer
  // ticked.
  s->choice = s->options.action == "dismiss" ? std::string() : s->options.action;
  s->printer = s->options.printerName;
  s->save = mainGetLocalBoolOptionSync(ctx, kDialogSave).value_or(false);

  using Manager = OverlayDialogManager;
  Manager::Builder<bool> builder = [&ctx, s, respond](Manager::SetState setState, Manager::Close<bool> close,
                                                                       QWidget*) -> QWidget* {
    auto ok = [&ctx, s, respond, close] {
      // The highlighted row is ignored while the default printer is chosen; respond then gets an
      // empty name.
      const std::string printer = s->choice.empty() ? std::string() : s->printer;
      respond(printer);
      // Either box is enough to store the choice. With neither ticked the answer serves this job
      // and the stored printer and action stay unchanged.
      if (s->save || s->dontShow) {
        setLocalOption(ctx, kSelectedName, printer);
        setLocalOption(ctx, kAction, s->choice);
      }
      // Not asking again after OK means later jobs are to print by the choice just stored, so
      // auto-print is switched on with it.
      if (s->dontShow) mainSetLocalBoolOption(ctx, kAutoPrint, true);
      close(true);
    };
    auto cancel = [&ctx, s, close] {
      // Cancel with "don't show again" stores dismissal as the standing answer. The saved printer
      // name is kept, and respond is not called.
      if (s->dontShow) setLocalOption(ctx, kAction, "dismiss");
      close(false);
    };

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    auto* tip = new QLabel(QString::fromStdString(translate(ctx, "print-incoming-job-confirm-tip")));
    tip->setWordWrap(true);
    column->addWidget(tip);

    auto radio = [&](const char* name, const std::string& value, const char* label) {
      auto* button = new QRadioButton(QString::fromStdString(translate(ctx, label)));
      button->setObjectName(name);
      button->setChecked(s->choice == value);
      // clicked is raised by the user and not by setChecked, so restoring the tick above cannot
      // call setState from inside the builder.
      QObject::connect(button, &QRadioButton::clicked, button, [s, setState, value] {
        setState([s, value] { s->choice = value; });
      });
      column->addWidget(button);
    };
    radio("defaultPrinter", "", "use-the-default-printer-tip");
    radio("selectedPrinter", "selected", "use-the-selected-printer-tip");

    auto* list = new QWidget;
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    const bool selecting = s->choice == "selected";
    for (const auto& name : s->options.printerNames) {
      auto* row = new PrinterRow(QString::fromStdString(name), [s, setState, name] {
        // While the default printer is chosen the rows are shown but take no clicks.
        if (s->choice != "selected") return;
        setState([s, name] { s->printer = name; });
      });
      // The accent unpacks to 44, 140, 255. The chosen row is drawn at full strength while the
      // list is in use and at half strength while the default printer is chosen.
      if (name == s->printer)
        row->setStyleSheet(QStringLiteral("background: rgba(%1,%2,%3,%4); color: white;")
                               .arg((kPrinterAccent >> 16) & 0xFF)
                               .arg((kPrinterAccent >> 8) & 0xFF)
                               .arg(kPrinterAccent & 0xFF)
                               .arg(selecting ? 1.0 : 0.5));
      rows->addWidget(row);
    }
    // Takes up the spare height when fewer than three printers are listed, keeping the rows at the
    // top.
    rows->addStretch();
    auto* scroll = new QScrollArea;
    scroll->setObjectName("printerList");
    scroll->setWidget(list);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFixedSize(kListWidth, printerListHeight(s->options.printerNames.size()));
    column->addWidget(scroll);

    auto* save = new QCheckBox(QString::fromStdString(translate(ctx, "save-settings-tip")));
    save->setObjectName("saveSettings");
    save->setChecked(s->save);
    // Connected after setChecked, so restoring the tick does not fire it. The box's own state is
    // stored at once and therefore survives a Cancel.
    QObject::connect(save, &QCheckBox::toggled, save, [&ctx, s, setState](bool on) {
      mainSetLocalBoolOption(ctx, kDialogSave, on);
      setState([s, on] { s->save = on; });
    });
    column->addWidget(save);
    auto* dontShow = new QCheckBox(QString::fromStdString(translate(ctx, "dont-show-again-tip")));
    dontShow->setObjectName("dontShowAgain");
    dontShow->setChecked(s->dontShow);
    QObject::connect(dontShow, &QCheckBox::toggled, dontShow, [s, setState](bool on) {
      setState([s, on] { s->dontShow = on; });
    });
    column->addWidget(dontShow);

    CustomAlertDialogParams p;
    auto* title = new QLabel(QString::fromStdString(translate(ctx, "Incoming Print Job")));
    title->setObjectName("dialogTitle");
    p.title = title;
    p.content = body;
    p.contentMaxWidth = 500;
    DialogButtonOptions outlined;
    outlined.isOutline = true;
    p.actions = {dialogButton(ctx, "Cancel", cancel, outlined), dialogButton(ctx, "OK", ok)};
    // The dialog's submit and cancel run the same closures as the buttons, so both ways out store
    // and answer alike.
    p.onSubmit = ok;
    p.onCancel = cancel;
    auto* dialog = new CustomAlertDialog(ctx, std::move(p));
    dialog->setObjectName("printJobDialog");
    return dialog;
  };
  showQuestion<bool>(dialogs, builder);
}

}  // namespace tarnwick::app
