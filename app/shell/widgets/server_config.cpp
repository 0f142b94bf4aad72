/*
 * Converts a server configuration between the core's option map, the dialog's fields and a
 * clipboard text. Export takes the fields as they stand, saved or not, and turns them into
 * reversed base64 over JSON; import hands the clipboard text to importConfig, which comes back to
 * decode here. The option, field and decode paths all go through the four-argument constructor,
 * which trims each value.
 */
#include "app/shell/widgets/server_config.h"

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QToolButton>
#include <algorithm>

#include "app/shell/common.h"
#include "app/shell/shell_context.h"
#include "app/shell/text_helpers.h"
#include "app/shell/widgets/dialog_icons.h"
#include "app/shell/widgets/dialog_text_field.h"
#include "app/shell/widgets/server_settings.h"
#include "app/shell/widgets/toast.h"
#include "base/json/strict_json.h"

namespace tarnwick::app {

namespace {


// A missing member and one that is not a string both read as empty, so {"host": 5} gives an empty
// host instead of a failure.
std::string member(const base::Json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a non-object fails. An object with none of the four members yields a configuration of empty
// strings, which is why importConfig checks the ID server itself.
std::optional<ServerConfig> fromObject(const base::Json& o) {
  if (!o.is_object()) return std::nullopt;
  return ServerConfig(member(o, "host"), member(o, "relay"), member(o, "api"), member(o, "key"));
}

// A clipboard text is small; anything longer is not a server configuration.
constexpr std::size_t kMaxConfigText = 64 * 1024;

}  // namespace

ServerConfig::ServerConfig(std::string id, std::string relay, std::string api, std::string k)
    : idServer(text_helpers::trimmedText(id)), relayServer(text_helpers::trimmedText(relay)), apiServer(text_helpers::trimmedText(api)), key(text_helpers::trimmedText(k)) {}

ServerConfig ServerConfig::fromOptions(const std::map<std::string, std::string>& options) {
  auto get = [&options](const char* k) {
    auto it = options.find(k);
    return it == options.end() ? std::string() : it->second;
  };
  return ServerConfig(get("custom-rendezvous-server"), get("relay-server"), get("api-server"), get("key"));
}

std::optional<ServerConfig> ServerConfig::decode(const std::string& text) {
  if (text.size() > kMaxConfigText) return std::nullopt;
  base::StrictJsonOptions o;
  o.maxBytes = kMaxConfigText;
  // Text that parses as JSON is settled here: a bare number such as 1234 is not an object and
  // gives none, without a try as base64.
  if (auto direct = base::parseStrict(text, o)) return fromObject(*direct);
  // Reversing puts the "=" signs that lead an encoded text back at its end, where base64 needs
  // them. The URL-safe '-' and '_' become '+' and '/', and dropped padding is refilled, so 10
  // characters gain two "=".
  std::string reversed(text.rbegin(), text.rend());
  std::replace(reversed.begin(), reversed.end(), '-', '+');
  std::replace(reversed.begin(), reversed.end(), '_', '/');
  while (reversed.size() % 4) reversed += '=';
  auto bytes =
      QByteArray::fromBase64Encoding(QByteArray::fromStdString(reversed), QByteArray::AbortOnBase64DecodingErrors);
  if (!bytes) return std::nullopt;
  // Malformed UTF-8 is let through as replacement characters.
  const std::string json = QString::fromUtf8(*bytes).toStdString();
  auto parsed = base::parseStrict(json, o);
  if (!parsed) return std::nullopt;
  return fromObject(*parsed);
}

std::string ServerConfig::encode() const {
  base::Json o;
  o["host"] = idServer;
  o["relay"] = relayServer;
  o["api"] = apiServer;
  o["key"] = key;
  const std::string b64 = QByteArray::fromStdString(o.dump()).toBase64().toStdString();
  return std::string(b64.rbegin(), b64.rend());
}

ServerConfigForm::ServerConfigForm() {
  for (auto& c : controllers) c = std::make_shared<TextEditingController>();
}

ServerConfig ServerConfigForm::fromFields() const {
  auto t = [this](int i) { return controllers[i]->text.trimmed().toStdString(); };
  return ServerConfig(t(0), t(1), t(2), t(3));
}

QWidget* serverConfigImportExportWidgets(ShellContext& ctx, std::shared_ptr<ServerConfigForm> form) {
  auto* box = new QWidget;
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  // The connection keeps a copy of the action, and with it the shared form, for as long as the
  // button exists; ctx is held by reference and must outlive the button.
  auto button = [&ctx, row](const char* key, DialogIcon icon, const char* tip, std::function<void()> action) {
    auto* b = new QToolButton;
    b->setObjectName(key);
    b->setIcon(dialogIcon(icon, 0xFF0071FF, 20));
    b->setToolTip(QString::fromStdString(translate(ctx, tip)));
    b->setAutoRaise(true);
    QObject::connect(b, &QToolButton::clicked, [action] { action(); });
    row->addWidget(b);
  };
  button("importServerConfig", DialogIcon::importConfig, "Import server config",
         [&ctx, form] { importConfig(ctx, form, QGuiApplication::clipboard()->text().toStdString()); });
  button("exportServerConfig", DialogIcon::exportConfig, "Export Server Config", [&ctx, form] {
    const std::string text = form->fromFields().encode();
    ctx.log("ServerConfig export: " + text);
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
    showToast(ctx, translate(ctx, "Export server configuration successfully"));
  });
  return box;
}

}  // namespace tarnwick::app
