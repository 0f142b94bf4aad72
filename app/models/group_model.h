#pragma once
// What the signed-in account may reach of its organisation on the account server: the
// device groups, the users and the devices, pulled page by page, cached in the core, and
// the group view's selection and search.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/native/lifetime.h"
#include "app/shell/peer.h"
#include "app/shell/qelms/qelms.h"
#include "app/shell/reactive.h"
#include "app/models/account_env.h"

namespace tarnwick::app::models {

class UserModel;
class Peers;

class GroupModel {
 public:
  explicit GroupModel(AccountEnv& env);
  ~GroupModel();
  void bind(UserModel* user) { user_ = user; }

  Reactive<bool> groupLoading{false};
  Reactive<std::string> groupLoadError;
  Reactive<std::vector<DeviceGroupPayload>> deviceGroups;
  Reactive<std::vector<UserPayload>> users;
  Reactive<std::vector<Peer>> peers;
  // The list the accessible-devices tab shows: these peers with their online state (owned by
  // the window's account models; null without a core-event registry).
  Peers* peersModel = nullptr;
  Reactive<bool> isSelectedDeviceGroup{false};
  Reactive<std::string> selectedAccessibleItemName;
  Reactive<std::string> searchAccessibleItemNameText;
  bool initialized = false;
  bool cacheLoadAttempted = false;
  std::int64_t lastStatusCode = 200;

  QCoro::Task<void> pull(bool force = true);
  QCoro::Task<void> loadCache();
  QCoro::Task<void> reset();
  void addPeerUpdateListener(std::function<void()> cb) { listener_ = std::move(cb); }
  void removePeerUpdateListener() { listener_ = nullptr; }

 private:
  QCoro::Task<void> _pull();
  void _tryHandlePullError();
  void _saveCache();
  void _callbackPeerUpdate();

  AccountEnv& env_;
  UserModel* user_ = nullptr;
  std::function<void()> listener_;
  Lifetime lifetime_;
};

}  // namespace tarnwick::app::models
