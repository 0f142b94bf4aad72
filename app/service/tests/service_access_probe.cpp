// A second viewer process for the tests: restores the saved sign-in from the folders it
// is given, asks for /api/me, and prints one JSON line with what happened.
#include <cstdio>
#include <iostream>

#include <QCoreApplication>
#include <nlohmann/json.hpp>

#include "app/service/tarnwick_api.h"

namespace {

// Failures become an "error" member instead of ending the process, so the parent test can show
// them. A restore that finds nothing still goes on to ask for /api/me.
QCoro::Task<tarnwick::base::Json> restoreAndAsk(tarnwick::app::TarnwickApi& api) {
  tarnwick::base::Json out = tarnwick::base::Json::object();
  auto restored = co_await api.restore();
  if (!restored) {
    out["error"] = restored.error().message;
    co_return out;
  }
  out["restored"] = *restored;
  auto me = co_await api.request("/api/me");
  if (me) {
    out["email"] = me->value("email", "");
  } else {
    out["error"] = me.error().message;
  }
  co_return out;
}

}  // namespace

// Exit code 2 means bad arguments. A failed sign-in still exits with 0, so the caller must read
// the JSON line.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: service_access_probe <origin> <ca file> <folder>\n";
    return 2;
  }
  // The application object must exist before waitFor runs the event loop.
  QCoreApplication application(argc, argv);
  auto settings = tarnwick::app::TarnwickServiceSettings::forOrigin(argv[1]);
  if (!settings) return 2;
  settings->caFile = argv[2];
  std::filesystem::path root = argv[3];
  // The subfolders "credentials", "support" and "keys" must match those of ClientEnvironment, or
  // this process would not share the saved sign-in, the lock and the device key.
  auto credentials = std::make_shared<tarnwick::app::TarnwickSystemCredentials>(
      *settings, tarnwick::app::TarnwickSystemCredentialsOptions{root / "credentials", root / "support", &tarnwick::base::systemClock()});
  auto key = std::make_shared<tarnwick::app::TarnwickSystemDeviceKey>(settings->host(), root / "keys");
  tarnwick::app::TarnwickApi api({*settings, credentials, key, &tarnwick::base::systemClock()});
  tarnwick::base::Json out = QCoro::waitFor(restoreAndAsk(api));
  std::cout << tarnwick::base::dumpCompact(out) << std::endl;
  api.close();
  return 0;
}
