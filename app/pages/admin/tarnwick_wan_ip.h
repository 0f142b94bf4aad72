#pragma once
// "WAN IP": the public address the service last saw for one computer, when it saw it and
// whether the computer is online, with a copy button. The dialog asks once, when it is
// first built; reopening it asks again.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include "app/shell/future.h"
#include "app/pages/admin/tarnwick_admin_parts.h"
#include "app/pages/technician/tarnwick_console_dialogs.h"

class QLabel;

namespace tarnwick::app {

class ShellContext;

namespace wan_ip_text {
inline constexpr std::string_view kFailed = "The WAN IP could not be retrieved. Close this dialog and try again.";
inline constexpr std::string_view kChecking = "Checking WAN IP…";
inline constexpr std::string_view kNone = "No WAN IP is recorded yet. It will appear after this computer checks in with Tarnwick.";
inline constexpr std::string_view kOffline = "Computer is offline. This is its last known WAN IP.";
inline constexpr std::string_view kCopied = "WAN IP copied";
inline constexpr std::string_view kCopyFailed = "Could not copy the WAN IP. Select the address to copy it.";
}  // namespace wan_ip_text

// "Last reported: " and the local medium date with the local time of day, for
// milliseconds since the epoch (a fraction cut off); empty for anything but a number.
std::string tarnwickWanObservedText(const base::Json& observedAt);

class TarnwickWanIp final : public QWidget {
 public:
  struct Options {
    // Puts the text on the system clipboard; false when that failed. Default: the clipboard.
    std::function<bool(const QString&)> writeClipboard;
    // A short notice for the given time. Default: a toast of the window.
    std::function<void(const std::string&, std::chrono::milliseconds)> notice;
  };

  TarnwickWanIp(std::string title, TarnwickJsonCall loader, Options options, const ThemeData& theme, QWidget* parent = nullptr);

  void copy();
  bool answered() const { return _answered; }
  const std::optional<base::Json>& result() const { return _result; }
  bool failed() const { return _failed; }

 private:
  QCoro::Task<void> load(TarnwickJsonCall loader);
  void rebuild();

  Options _options;
  bool _answered = false, _failed = false;
  std::optional<base::Json> _result;
  std::string _address;
  QPointer<QWidget> _body;
  ThemeData _theme;
  Lifetime _lifetime;
};

// Opens the dialog over the window; completes when "OK" closes it.
Future<bool> showTarnwickWanIp(ShellContext& ctx, std::string title, TarnwickJsonCall loader, TarnwickWanIp::Options options = {});

}  // namespace tarnwick::app
