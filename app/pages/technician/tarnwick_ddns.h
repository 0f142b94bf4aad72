#pragma once
// The dynamic-DNS module's panel in "Manage Modules": turn the module on with a hostname
// at the provider, or off. Every step goes to the service through the module call; only
// the provider's sign-in page opens in the browser, from the console's authorization loop.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include "app/pages/admin/tarnwick_admin_parts.h"
#include "app/pages/technician/tarnwick_modules.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace tarnwick::app {

// The outside provider as this build names it.
struct TarnwickDdnsProvider {
  std::string name = "Vexmoor";
  std::string domain = "ddns.tarnwick.example";  // the hostname domain
};

// Whether a trimmed, lower-cased name is one label (1 to 63 of a-z, 0-9 and "-", not
// starting or ending with "-"), optionally followed by "." and the provider's domain.
bool ddnsHostnameValid(const std::string& name, const std::string& domain);

class TarnwickDdns final : public QWidget {
 public:
  using ModuleCall = std::function<QCoro::Task<TarnwickResult<base::Json>>(std::string operation, base::Json body)>;
  // The confirmation question: true for "Overwrite" or "Create".
  using Confirm = std::function<QCoro::Task<bool>(std::string title, std::string message, std::string action)>;

  TarnwickDdns(const base::Json& record, ModuleCall call, TarnwickDdnsProvider provider, Confirm confirm, const ThemeData& theme,
               QWidget* parent = nullptr);

  QCoro::Task<void> save();
  void setSwitch(bool on);

  bool busy() const { return _busy; }
  bool enabled() const { return _enabled; }
  bool wasEnabled() const { return _wasEnabled; }
  const std::optional<std::string>& message() const { return _message; }

 private:
  void redraw();

  ModuleCall _call;
  TarnwickDdnsProvider _provider;
  Confirm _confirm;
  bool _enabled = false, _wasEnabled = false, _busy = false, _available = true, _compatible = true;
  std::optional<std::string> _message;
  QPointer<QCheckBox> _switch;
  QPointer<QLineEdit> _hostname;
  QPointer<QWidget> _hostnameBlock;
  QPointer<QPushButton> _saveButton;
  QPointer<QProgressBar> _progress;
  QPointer<QLabel> _messageLine;
  Lifetime _lifetime;
};

// The panel factory for the modules dialog: one panel per module revision, kept while
// the dialog redraws. Confirmations open over the window of `ctx`.
TarnwickDdnsPanel tarnwickDdnsPanel(ShellContext& ctx, TarnwickDdnsProvider provider = {});

}  // namespace tarnwick::app
