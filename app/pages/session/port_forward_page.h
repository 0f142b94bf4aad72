#pragma once
// The page of one port-forward tab: its own session to the peer, and either the tunnel
// table (the rules the core keeps in the peer's record, read back after every change, with
// the row that adds one) or, in RDP mode, the one action that opens an RDP client through
// the session.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>
#include <QValidator>
#include <QWidget>

#include "app/native/lifetime.h"
#include "app/shell/reactive.h"
#include "app/pages/session/session_handle.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tarnwick::app {

class WindowContext;
class DesktopTabController;
namespace models {
class FFI;
}

// One rule of the table.
struct PortForwardRule {
  int localPort = 0;
  std::string remoteHost;
  int remotePort = 0;
  bool operator==(const PortForwardRule&) const = default;
};

// The rules of a peer record's "port_forwards" in stored order; none when the record does not
// decode, lacks the list or holds an item of another shape.
std::optional<std::vector<PortForwardRule>> portForwardsOfRecord(const std::string& record);

// Whether a port field takes this text: empty, or a decimal 0..65535 without leading zeros.
bool portFieldAdmits(const QString& text);

// The port fields' filter: a keystroke that would leave a text the field does not take is
// refused, and the field keeps what it had.
class PortFieldValidator final : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int& position) const override;
};

struct PortForwardPageParams {
  std::string id;
  bool isRDP = false;
  std::optional<std::string> password;
  std::optional<bool> isSharedPassword;
  std::optional<bool> forceRelay;
  std::optional<std::string> connToken;
};

class PortForwardPage final : public QWidget {
 public:
  PortForwardPage(WindowContext& window, DesktopTabController& tabController, PortForwardPageParams params,
                  QWidget* parent = nullptr);
  ~PortForwardPage() override;

  const PortForwardPageParams& params() const { return params_; }
  const std::shared_ptr<models::FFI>& ffi() const { return session_.ffi(); }
  const std::vector<PortForwardRule>& tunnels() const { return tunnels_.get(); }

  // "Add" of the add row; completes after the core answered and the table was read again.
  QCoro::Task<void> addForward();
  // The close button of a data row.
  QCoro::Task<void> removeForward(int localPort);
  // "New RDP": asks the core and does not wait.
  void newRdp();
  // Reads the table back from the peer's record (tunnel mode only).
  void refreshTunnelConfig();

  QLineEdit* localPortField() const { return localPort_; }
  QLineEdit* remoteHostField() const { return remoteHost_; }
  QLineEdit* remotePortField() const { return remotePort_; }
  QWidget* banner() const { return banner_; }
  // The data rows as they are shown, in order.
  std::vector<QWidget*> dataRowsForTesting() const { return dataRows_; }

 private:
  void buildBody();
  QWidget* headerRow(bool withAction);
  void rebuildRows();
  void updateBanner();
  std::string tr(const std::string& text) const;
  void showEvent(QShowEvent* event) override;

  WindowContext& window_;
  DesktopTabController& tabController_;
  PortForwardPageParams params_;
  SessionHandle session_;
  Reactive<std::vector<PortForwardRule>> tunnels_{{}};
  QLineEdit* localPort_ = nullptr;
  QLineEdit* remoteHost_ = nullptr;
  QLineEdit* remotePort_ = nullptr;
  QWidget* banner_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  std::vector<QWidget*> dataRows_;
  // The widths of the port and action columns, from their titles.
  int portColumn_ = 0, actionColumn_ = 0;
  bool focusedOnce_ = false;
  Lifetime lifetime_;
};

}  // namespace tarnwick::app
