#pragma once
// Incoming print jobs: the saved choice for them (print on the default printer, on a chosen
// one, or dismiss), and the dialog that asks the technician which printer a job goes to.
#include <string>
#include <vector>

namespace tarnwick::app {
class ShellContext;
}

namespace tarnwick::app::models {

class FFI;

struct PrinterOptions {
  std::string action;  // "dismiss", "" (the default printer) or "selected"
  std::vector<std::string> printerNames;
  std::string printerName;

  // The saved choice; a saved printer that is gone resets it to the default printer.
  static PrinterOptions load(ShellContext& ctx);
};

// The printer list shows 3 to 8 rows of 30 pixels.
int printerListHeight(size_t printers);

// The "Incoming Print Job" dialog of job `id` at `path`; OK answers the core, Cancel does not.
void showPrinterJobDialog(FFI& ffi, const std::string& sessionId, int id, const std::string& path);

}  // namespace tarnwick::app::models
