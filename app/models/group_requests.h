#pragma once
// The device-group model's three paged requests: the accessible device groups, users and
// devices of the signed-in account, 100 a page.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/native/lifetime.h"
#include "app/shell/peer.h"
#include "app/shell/qelms/qelms.h"
#include "app/models/ab_replies.h"

namespace tarnwick::app {

class ShellContext;

// What a request needs: the window's shell (its HTTP road and translation), the server's
// address, the reply status of the last page, written as each page arrives, and the lifetime
// of their owner: a page's wait that outlasts it ends the request there.
struct GroupRequestContext {
  ShellContext& shell;
  std::string apiServer;
  std::int64_t& lastStatusCode;
  LifetimeToken alive;
};

// Each fills its list (an item whose key is already listed replaces it in place) and fails
// with the shown text. The users' failure "Admin required!" (or a server without the user
// status column) reads as the upgrade tip.
QCoro::Task<std::expected<void, PullFailure>> getDeviceGroups(GroupRequestContext ctx, std::vector<DeviceGroupPayload>& into);
QCoro::Task<std::expected<void, PullFailure>> getUsers(GroupRequestContext ctx, std::vector<UserPayload>& into);
QCoro::Task<std::expected<void, PullFailure>> getPeers(GroupRequestContext ctx, std::vector<Peer>& into);

}  // namespace tarnwick::app
