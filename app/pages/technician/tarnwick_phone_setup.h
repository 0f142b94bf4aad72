#pragma once
// Setting this computer up as a Host by phone approval: each request is one short run of
// the local agent with `phone-setup` (the request on its standard input, one JSON object
// back), shown as a QR code and matching code to scan, an invitation that may stand in for
// the phone, and the computer's name once approved.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QCoroTask>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include "app/shell/future.h"
#include "app/shell/ui_timers.h"
#include "base/json/strict_json.h"
#include "app/native/lifetime.h"

class QLabel;
class QLineEdit;
class QPainter;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tarnwick::app {

class ShellContext;

inline constexpr std::chrono::seconds kPhoneSetupRunLimit{25};
inline constexpr std::size_t kPhoneSetupMaxOutput = 16'384;  // characters
inline constexpr std::chrono::seconds kPhoneSetupPollEvery{3};

namespace phone_text {
inline constexpr std::string_view kFailed = "Could not complete this request. Check the connection and invitation, then try again.";
inline constexpr std::string_view kCopyFailed = "Could not copy the code. Select it and copy manually.";
}  // namespace phone_text

// The agent's reply to one request, or an error (start failure, time limit, non-zero exit,
// malformed UTF-8, too long an output, or anything but one JSON object).
using PhoneSetupRun = std::function<QCoro::Task<std::optional<base::Json>>(base::Json request)>;

// Runs `agentPath` once with `phone-setup`; the agent is stopped past 25 seconds.
QCoro::Task<std::optional<base::Json>> runPhoneSetup(std::string agentPath, base::Json request);
// The decoding of a finished run's output; nothing for the failures above.
std::optional<base::Json> phoneSetupReply(int exitCode, const std::string& output);

// Draws the rows of a QR code ("0" and "1" texts) with a quiet zone of four modules.
class PhoneQRCode {
 public:
  explicit PhoneQRCode(std::vector<std::string> rows) : _rows(std::move(rows)) {}
  void paint(QPainter& painter, const QSize& size) const;
  bool shouldRepaint(const PhoneQRCode& previous) const;
  // Whether the rows form a symbol that is painted at all.
  bool valid() const;

 private:
  std::vector<std::string> _rows;
};

class TarnwickPhoneSetup final : public QWidget {
 public:
  struct Options {
    PhoneSetupRun run;                                  // default: the agent beside the viewer
    std::function<bool(const QString&)> writeClipboard;  // default: the system clipboard
    std::string approvalHost;                            // the service origin's host
  };

  TarnwickPhoneSetup(ShellContext& ctx, Options options, std::function<void()> closeDialog, QWidget* parent = nullptr);
  ~TarnwickPhoneSetup() override;

  QCoro::Task<void> request(std::string action, base::Json members = base::Json::object());
  QCoro::Task<void> finish();
  QCoro::Task<void> sendInvitation();
  void copyCode();
  void close();
  void invitationEdited();
  std::string group() const;

  const std::string& phase() const { return _phase; }
  const base::Json& state() const { return _state; }
  const std::string& error() const { return _error; }
  bool busy() const { return _busy; }
  bool closing() const { return _closing; }
  QLineEdit* nameInput() const { return _name; }
  QLineEdit* invitationInput() const { return _invitation; }
  std::vector<QWidget*> actions() const;
  QWidget* titleRow() const { return _titleRow; }

 private:
  void redraw();
  void updateFinish();

  ShellContext& _ctx;
  Options _options;
  std::function<void()> _closeDialog;
  bool _open = true;
  std::string _phase = "idle";
  base::Json _state = base::Json::object();
  std::string _error;
  bool _busy = false, _showInvitation = false, _closing = false;
  std::string _sentInvitation;
  std::optional<Future<Unit>> _lastRequest;
  std::unique_ptr<UiTimer> _timer, _focus;
  QPointer<QLineEdit> _name, _invitation;
  QPointer<QWidget> _titleRow, _content;
  QPointer<QLabel> _title;
  QPointer<QPushButton> _closeButton, _finishButton;
  QVBoxLayout* _body = nullptr;
  std::vector<QMetaObject::Connection> _keepInView;
  Lifetime _lifetime;
};

// Shows the dialog; completes when it closed.
Future<bool> showPhoneSetup(ShellContext& ctx, TarnwickPhoneSetup::Options options = {});

}  // namespace tarnwick::app
