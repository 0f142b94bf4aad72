/*
 * Builds what the service tests share: the Qt application, temporary folders, settings for the
 * scripted service and the parts of a client.
 */
#include "app/service/tests/service_fixture.h"

#include <cstdlib>

#include <QCoreApplication>


namespace tarnwick::app::testing {
// The arguments are static because QCoreApplication keeps references to them. The object is left
// alive until the process ends.
void ensureApplication() {
  static int argc = 1;
  static char name[] = "app_service_access_tests";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

TempFolder::TempFolder() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "service-access-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so tmpl then holds the real path.
  if (!::mkdtemp(tmpl.data())) std::abort();
  path_ = tmpl;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

const TarnwickServiceSettings& exampleServiceSettings() {
  static const TarnwickServiceSettings s = *TarnwickServiceSettings::forOrigin("https://svc.example.test");
  return s;
}

TarnwickServiceSettings ScriptedService::settings() const {
  auto settings = *TarnwickServiceSettings::forOrigin(fixture().origin());
  settings.caFile = fixture().caFile().string();
  return settings;
}

ClientEnvironment::ClientEnvironment(const std::filesystem::path& root_, TarnwickServiceSettings settings_, base::Clock* lockClock)
    : root(root_), settings(std::move(settings_)) {
  // The member `settings` is read here, as the parameter has been moved from. Clients made later
  // share this store and key, as restarts of one viewer would.
  credentials = std::make_shared<TarnwickSystemCredentials>(
      settings, TarnwickSystemCredentialsOptions{root / "credentials", root / "support", lockClock});
  key = std::make_shared<TarnwickSystemDeviceKey>(settings.host(), root / "keys");
}

std::shared_ptr<TarnwickApi> ClientEnvironment::makeApi(const base::Clock* clock) const {
  return std::make_shared<TarnwickApi>(TarnwickApiOptions{settings, credentials, key, clock});
}

}  // namespace tarnwick::app::testing
