#pragma once
// One window's shell over a fake core, talking to the account-server stand-in directly
// (real TLS on loopback), and an address-book host that records what the books asked of it.
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "app/shell/testing/shell_test_env.h"
#include "app/models/address_books.h"
#include "app/models/testing/fake_account_core.h"
#include "base/http/http_client.h"
#include "outside/accountserver/account_service.h"

namespace tarnwick::app::testing {

// Runs the window's loop until `done` holds (work that the models start and do not await),
// for at most 20 s.
template <class F>
bool waitUntil(F done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  return done();
}

struct RecordingAbHost final : AbHost {
  ShellContext& ctx;
  FakeAccountCore& accountCore;
  std::int64_t limit = 0;
  bool loggedIn = true;
  int signOuts = 0, cacheSaves = 0, tabRefreshes = 0;
  std::string current = kPersonalAbName;
  std::vector<Peer> group;
  Reactive<std::vector<std::string>> selected;

  RecordingAbHost(ShellContext& c, FakeAccountCore& a) : ctx(c), accountCore(a) {}
  ShellContext& shell() override { return ctx; }
  AccountCore& core() override { return accountCore; }
  std::int64_t maxPeerOneAb() const override { return limit; }
  bool isLogin() const override { return loggedIn; }
  void signOut() override { ++signOuts; }
  std::string currentName() const override { return current; }
  void saveCache() override { ++cacheSaves; }
  void refreshTab() override { ++tabRefreshes; }
  std::vector<Peer> groupPeers() const override { return group; }
  Reactive<std::vector<std::string>>& currentSelectedTags() override { return selected; }
  LifetimeToken lifetime() const override { return lifetime_.token(); }
  Lifetime lifetime_;
};

struct AccountTestEnv {
  explicit AccountTestEnv(accountserver::AccountOptions options = {}, const std::string& user = "alice")
      : server(std::move(options)) {
    base::http::setDefaultCaFile(server.fixture().caFile().string());
    shell.core.localOptions["enable-ui-http-on-core"] = "N";
    shell.core.localOptions["access_token"] = server.issueToken(user);
    core.apiServer = server.origin();
    shell.ctx.logSink = [this](const std::string& line) { log.push_back(line); };
  }
  ~AccountTestEnv() { base::http::setDefaultCaFile({}); }

  accountserver::AccountService server;
  ShellTestEnv shell;
  FakeAccountCore core;
  RecordingAbHost host{shell.ctx, core};
  std::vector<std::string> log;
};

}  // namespace tarnwick::app::testing
