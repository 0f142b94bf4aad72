/*
 * Builds the paged requests for accessible groups, users and devices. pagedGet supplies what they
 * share, namely the page address, headers, status report and log, and each request adds its own
 * entry parser before fetchPages runs the list. Entries go straight into the caller's vector, so
 * pages read before a failure stay there, and both that vector and the status variable must
 * outlive the request.
 */
#include "app/models/group_requests.h"

#include <algorithm>

#include "app/shell/common.h"
#include "app/shell/shell_context.h"

namespace tarnwick::app {

namespace {

PagedList pagedGet(GroupRequestContext& ctx, std::string path, std::string query) {
  PagedList list;
  // The headers are taken once and copied into fetch, so the pages of one request share them.
  auto h = getHttpHeaders(ctx.shell).value_or(HttpHeaders{{"Authorization", "Bearer "}});
  list.fetch = [&shell = ctx.shell, alive = ctx.alive, url = ctx.apiServer + path, query, h](int page) -> QCoro::Task<HttpResult> {
    // The query follows other parameters, so it must be empty or start with "&". Page 2 of the
    // users ends in "/api/users?current=2&pageSize=100&accessible=&status=1".
    const std::string pageUrl = url + "?current=" + std::to_string(page) + "&pageSize=100" + query;
    co_return co_await guarded(alive, get(shell, pageUrl, h));
  };
  list.onStatus = [&last = ctx.lastStatusCode](int status) { last = status; };
  list.what = path;
  list.log = [&shell = ctx.shell](const std::string& line) { shell.log(line); };
  return list;
}

// An id met on page 1 and again on page 2 keeps its first position but takes the later data. The
// search is linear, so cost grows with the square of the list's length.
template <class T, class Key>
void putByKey(std::vector<T>& into, T item, Key key) {
  auto same = std::find_if(into.begin(), into.end(), [&](const T& x) { return key(x) == key(item); });
  if (same != into.end()) *same = std::move(item);
  else into.push_back(std::move(item));
}

}  // namespace

QCoro::Task<std::expected<void, PullFailure>> getDeviceGroups(GroupRequestContext ctx, std::vector<DeviceGroupPayload>& into) {
  auto list = pagedGet(ctx, "/api/device-group/accessible", "");
  list.limit = kMaxGroupRecords;
  // Returning text reports an entry that did not parse; nullopt accepts it.
  list.each = [&into](const AbJson& e) -> std::optional<std::string> {
    auto g = DeviceGroupPayload::fromJson(e);
    if (!g) return g.error();
    putByKey(into, std::move(*g), [](const DeviceGroupPayload& x) { return x.name; });
    return std::nullopt;
  };
  co_return co_await fetchPages(std::move(list));
}

QCoro::Task<std::expected<void, PullFailure>> getUsers(GroupRequestContext ctx, std::vector<UserPayload>& into) {
  auto list = pagedGet(ctx, "/api/users", "&accessible=&status=1");
  list.limit = kMaxGroupRecords;
  list.mapError = [&shell = ctx.shell](const std::string& error) {
    // The first message must match whole, the second may stand anywhere in the text. Other errors
    // pass unchanged.
    if (error == "Admin required!" || error.find("ambiguous column name: status") != std::string::npos)
      return translate(shell, "upgrade_corvexa_server_pro_to_{1.1.10}_tip");
    return error;
  };
  list.each = [&into](const AbJson& e) -> std::optional<std::string> {
    auto u = UserPayload::fromJson(e);
    if (!u) return u.error();
    putByKey(into, std::move(*u), [](const UserPayload& x) { return x.name; });
    return std::nullopt;
  };
  co_return co_await fetchPages(std::move(list));
}

QCoro::Task<std::expected<void, PullFailure>> getPeers(GroupRequestContext ctx, std::vector<Peer>& into) {
  auto list = pagedGet(ctx, "/api/peers", "&accessible=&status=1");
  // Devices are keyed by id, not by name as groups and users are, and no record limit is set here.
  list.each = [&into](const AbJson& e) -> std::optional<std::string> {
    auto p = PeerPayload::fromJson(e);
    if (!p) return p.error();
    putByKey(into, p->toPeer(), [](const Peer& x) { return x.id; });
    return std::nullopt;
  };
  co_return co_await fetchPages(std::move(list));
}

}  // namespace tarnwick::app
