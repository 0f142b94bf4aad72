/*
 * Checks an address from the UI and hands it to the desktop. Both methods go through
 * hostAddress(), which turns a file address from its Windows form into a local path and leaves
 * other schemes as they are. The opener can be replaced per engine.
 */
#include "engine/plugins/url_launch.h"

#include <QDesktopServices>
#include <QUrl>
#include <optional>

#include "engine/engine_instance.h"
#include "engine/plugins/channel_plugin.h"
#include "engine/plugins/plugin_arguments.h"
#include "platform/fs/windows_paths.h"

namespace tarnwick::engine::plugins {
namespace {

// The address as the desktop opens it, or none for one that cannot be opened.
std::optional<QUrl> hostAddress(const std::string& text) {
  if (text.empty() || text.size() > kMaxUrlLength) return std::nullopt;
  QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  // A drive path such as C:/x parses as an address with the scheme "c", so one-letter schemes are
  // refused.
  if (!url.isValid() || url.isRelative() || url.scheme().size() < 2) return std::nullopt;
  if (url.scheme().compare("file", Qt::CaseInsensitive) != 0) return url;
  // file:///C:/x names a drive path, file://server/share/x a share.
  std::string windowsPath = url.host().isEmpty() ? url.path().mid(1).toStdString()
                                                 : "\\\\" + url.host().toStdString() + url.path().toStdString();
  auto host = platform::fs::toHostPath(windowsPath);
  if (!host) return std::nullopt;
  return QUrl::fromLocalFile(QString::fromStdString(host->string()));
}

class UrlLaunchPlugin final : public ChannelPlugin {
 public:
  explicit UrlLaunchPlugin(PluginRegistrar& registrar) : ChannelPlugin(registrar, kUrlLaunchPluginChannel) {
    on("launch", [this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
      auto url = textField(call.arguments, "url");
      if (!url) return answerBadArguments(*result, "launch needs a text \"url\"");
      auto address = hostAddress(*url);
      // Without an address the opener is not called and the answer is false. Full encoding keeps
      // escapes such as %20 intact, because the default opener parses the text again.
      result->success(EncodableValue(address && opener_(address->toString(QUrl::FullyEncoded).toStdString())));
    });
    on("canLaunch", [](const MethodCall& call, std::unique_ptr<MethodResult> result) {
      auto url = textField(call.arguments, "url");
      if (!url) return answerBadArguments(*result, "canLaunch needs a text \"url\"");
      result->success(EncodableValue(hostAddress(*url).has_value()));
    });
  }

  void setOpener(std::function<bool(const std::string&)> opener) { opener_ = std::move(opener); }

 private:
  std::function<bool(const std::string&)> opener_ = [](const std::string& url) {
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
  };
};

}  // namespace

// Finding the plugin needs its class, which is local to this file, so the function has to stay
// here.
bool setUrlOpenerForTesting(Engine& engine, std::function<bool(const std::string& url)> opener) {
  auto* registrar = engine.findRegistrar(kUrlLaunchPluginName);
  auto* plugin = registrar ? registrar->findPlugin<UrlLaunchPlugin>() : nullptr;
  if (!plugin) return false;
  plugin->setOpener(std::move(opener));
  return true;
}

}  // namespace tarnwick::engine::plugins

extern "C" void RegisterUrlLaunchPlugin(UiEnginePluginRegistrarRef ref) {
  tarnwick::engine::plugins::registerPlugin<tarnwick::engine::plugins::UrlLaunchPlugin>(ref);
}
