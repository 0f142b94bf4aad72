#pragma once
// The error views of the account lists: the banner above them and the
// network-error panel in their place.
#include <functional>
#include <memory>
#include <string>

#include <QWidget>

#include "app/shell/reactive.h"

class QLabel;

namespace tarnwick::app {

class ShellContext;

// The error banner of the account lists: hidden while loading or without an error.
class ErrorBanner : public QWidget {
 public:
  ErrorBanner(ShellContext& ctx, std::function<void()> onClose, std::shared_ptr<Reactive<std::string>> error,
              std::shared_ptr<Reactive<bool>> loading, QWidget* parent = nullptr);
  ~ErrorBanner() override;

 private:
  void refresh();
  ShellContext& ctx_;
  std::shared_ptr<Reactive<std::string>> error_;
  std::shared_ptr<Reactive<bool>> loading_;
  int errorListener_ = 0, loadingListener_ = 0;
  QLabel* text_ = nullptr;
};
QWidget* buildErrorBanner(ShellContext& ctx, std::function<void()> onClose,
                          std::shared_ptr<Reactive<std::string>> error, std::shared_ptr<Reactive<bool>> loading);

// What the network-error panel reads of the account model.
struct AccountErrorState {
  bool failureFromServerReply = false;  // the last failure was an error in the server's reply
  std::string errorText;
  std::function<void()> refreshCurrentUser;
};
// The account lists' panel: the network tip (not for a server-reported error), Retry,
// and the error text.
QWidget* netWorkErrorWidget(ShellContext& ctx, const AccountErrorState& state);

}  // namespace tarnwick::app
