#pragma once
// Incoming print jobs: the saved choice for them (print on the default printer, on a chosen
// one, or dismiss), and the dialog that asks the technician which printer a job goes to.
#include <string>
#include <vector>

#include <functional>

namespace tarnwick::app {

class OverlayDialogManager;
class ShellContext;

struct PrinterOptions {
  std::string action;  // "dismiss", "" (the default printer) or "selected"
  std::vector<std::string> printerNames;
  std::string printerName;

  // The saved choice; a saved printer that is gone resets it to the default printer.
  static PrinterOptions load(ShellContext& ctx);
};

// The printer list shows 3 to 8 rows of 30 pixels.
int printerListHeight(size_t printers);

// The "Incoming Print Job" dialog on `dialogs`; OK calls `respond` with the chosen printer ("" for
// the default one), Cancel does not.
void showPrinterJobDialog(ShellContext& ctx, OverlayDialogManager& dialogs,
                          std::function<void(const std::string& printer)> respond);

}  // namespace tarnwick::app
