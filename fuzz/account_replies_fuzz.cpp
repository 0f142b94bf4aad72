// The account server's replies as the viewer's account models read them: a sign-in refresh
// (or a password sign-in) and the address-book and device-group pulls it starts, answered
// reply by reply from the input through the core's HTTP road, after the login options when
// asked (their providers' icons checked and drawn as the login dialog does). Each input
// line is one reply, "<status> <body>"; the last one answers every request after it. A reply decoder that
// writes into a book the sign-out freed, or reads past what it was given, stops here.
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <qcoro/qcorotask.h>

#include "app/shell/self_contained_svg.h"
#include "app/shell/testing/shell_test_env.h"
#include "app/models/ab_model.h"
#include "app/models/group_model.h"
#include "app/models/testing/fake_account_core.h"
#include "app/models/user_model.h"
#include "fuzz/fuzz_input.h"

namespace tarnwick::app {

namespace {

// A core HTTP record: status, body and no headers.
std::string record(std::string_view line) {
  const auto space = line.find(' ');
  int status = 0;
  for (char c : line.substr(0, space))
    if (c >= '0' && c <= '9' && status < 1000) status = status * 10 + (c - '0');
  const std::string body(space == std::string_view::npos ? std::string_view() : line.substr(space + 1));
  nlohmann::json r{{"status_code", status}, {"body", body}, {"headers", nlohmann::json::object()}};
  return r.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  const auto flags = in.byte();
  app::testing::ShellTestEnv shell;
  shell.core.localOptions["enable-ui-http-on-core"] = "Y";
  shell.core.localOptions["access_token"] = "token-of-alice";
  app::testing::FakeAccountCore core;
  core.apiServer = "https://accounts.example";
  while (!in.rest().empty()) shell.core.httpStatuses.push_back(record(in.until('\n')));
  // Past the input every request is refused, so that no list pages on for ever.
  shell.core.httpStatuses.push_back(record("404 "));

  AccountEnv env{shell.ctx, core, {}, nullptr};
  models::UserModel user(env);
  models::AbModel ab(env);
  models::GroupModel group(env);
  user.bind(&ab, &group);
  ab.bind(&user, &group);
  group.bind(&user);
  // The login options first: every provider's icon goes through the check the login dialog
  // makes, and what it lets through is drawn, as the dialog draws it.
  if (flags & 8) {
    auto options = QCoro::waitFor(user.queryOidcLoginOptions());
    if (options) {
      fuzz::check(options->size() <= kMaxLoginProviders, "the providers are bounded");
      for (const auto& o : *options) {
        auto icon = o.find("icon");
        if (icon == o.end() || !icon->is_string()) continue;
        const auto& source = icon->get_ref<const std::string&>();
        if (!svgOutsideReference(source).empty()) continue;
        QSvgRenderer renderer(QByteArray::fromStdString(source));
        QImage picture(40, 40, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        if (renderer.isValid()) renderer.render(&painter, QRectF(0, 0, 40, 40));
      }
    }
  }
  if (flags & 1) {
    models::LoginRequest r;
    r.username = "alice";
    r.password = "secret";
    r.id = "1";
    r.uuid = "u";
    r.type = "account";
    (void)QCoro::waitFor(user.login(r));
  } else {
    QCoro::waitFor(user.refreshCurrentUser());
  }
  // A second pull over what the first left, as the address-book tab's refresh does.
  if (flags & 2) QCoro::waitFor(ab.pullAb(models::ForcePullAb::listAndCurrent));
  if (flags & 4) QCoro::waitFor(group.pull(true));
  (void)ab.allPeers();
  (void)ab.addressBooksCanWrite();
  return 0;
}

}  // namespace tarnwick::app
