/*
 * Answers three channel methods by showing a window-modal QFileDialog over the engine's window and
 * sending back what the user chose. The three share open(), which checks the arguments, sets the
 * dialog up for its Kind and returns while the dialog is still on screen; the answer goes out
 * later, from the dialog's finished signal. Folders come in and choices go out as Windows paths,
 * while the dialog itself works on host paths. dialog_ is the state between requests: while it is
 * set, a further request is turned away.
 */
#include "engine/plugins/file_selection.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QWidget>

#include "engine/engine_instance.h"
#include "engine/plugins/channel_plugin.h"
#include "engine/plugins/plugin_arguments.h"
#include "platform/fs/windows_paths.h"

namespace tarnwick::engine::plugins {
namespace {

enum class Kind { Open, Save, Directory };

constexpr size_t kMaxExtensions = 64;

// nullopt means malformed input, an empty list means no filter. The key is looked up first because
// textListField gives nullopt for a missing key too, and here a missing key is allowed. 64 entries
// pass, 65 are refused.
std::optional<QStringList> extensionFilters(const EncodableValue& arguments) {
  if (!field(arguments, "allowedExtensions")) return QStringList{};
  auto extensions = textListField(arguments, "allowedExtensions");
  if (!extensions || extensions->size() > kMaxExtensions) return std::nullopt;
  // The extensions are later joined with spaces into one pattern text, so a space or "*" inside
  // one would change the filter. "zip" passes; ".zip", "tar.gz" and the empty text do not, and one
  // bad entry refuses the whole list.
  static const QRegularExpression plain("^[A-Za-z0-9_]{1,16}$");
  QStringList filters;
  for (const auto& extension : *extensions) {
    const auto text = QString::fromStdString(extension);
    if (!plain.match(text).hasMatch()) return std::nullopt;
    filters << text;
  }
  return filters;
}

class FileSelectionPlugin final : public ChannelPlugin {
 public:
  explicit FileSelectionPlugin(PluginRegistrar& registrar)
      : ChannelPlugin(registrar, kFileSelectionPluginChannel), view_(registrar.engine().rootWidget()) {
    on("openFile", [this](const MethodCall& c, std::unique_ptr<MethodResult> r) { open(Kind::Open, c.arguments, std::move(r)); });
    on("saveFile", [this](const MethodCall& c, std::unique_ptr<MethodResult> r) { open(Kind::Save, c.arguments, std::move(r)); });
    on("getDirectory", [this](const MethodCall& c, std::unique_ptr<MethodResult> r) { open(Kind::Directory, c.arguments, std::move(r)); });
  }
  // The dialog's parent is the window, not this plugin, and its finished handler uses this plugin,
  // so it has to go here. If the window already took the dialog with it, the QPointer is null and
  // the delete does nothing.
  ~FileSelectionPlugin() override { delete dialog_.data(); }

  QFileDialog* dialog() const { return dialog_.data(); }

 private:
  void open(Kind kind, const EncodableValue& a, std::unique_ptr<MethodResult> result) {
    if (dialog_) return result->error("DIALOG_OPEN", "a file dialog is open already");
    auto filters = extensionFilters(a);
    // A missing key leaves its pointer null, which is fine; a key holding anything but text is
    // refused before a dialog exists.
    const EncodableValue* title = field(a, "title");
    const EncodableValue* directory = field(a, "initialDirectory");
    const EncodableValue* name = field(a, "suggestedName");
    for (const auto* text : {title, directory, name})
      if (text && !text->getIf<std::string>()) return answerBadArguments(*result, "title, initialDirectory and suggestedName are texts");
    if (!filters) return answerBadArguments(*result, "allowedExtensions is a list of plain extensions such as \"zip\"");

    auto* dialog = new QFileDialog(view_ ? view_->window() : nullptr);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setWindowModality(Qt::WindowModal);
    if (title) dialog->setWindowTitle(QString::fromStdString(*title->getIf<std::string>()));
    // The given folder, else drive C:, so that what the user picks has a Windows path.
    for (const std::string& start : {directory ? *directory->getIf<std::string>() : std::string(), std::string("C:\\")}) {
      // An empty, unmapped or nonexistent folder falls through to C:\. If that fails as well, the
      // dialog keeps the folder Qt starts it in.
      if (start.empty()) continue;
      auto host = platform::fs::toHostPath(start);
      if (!host || !QFileInfo(QString::fromStdString(host->string())).isDir()) continue;
      dialog->setDirectory(QString::fromStdString(host->string()));
      break;
    }
    if (!filters->isEmpty()) {
      QStringList patterns;
      // "zip" and "tar" give the filter "*.zip *.tar", and a name typed as "backup" becomes
      // "backup.zip".
      for (const auto& extension : *filters) patterns << "*." + extension;
      dialog->setNameFilter(patterns.join(' '));
      dialog->setDefaultSuffix(filters->first());
    }
    switch (kind) {
      case Kind::Open:
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(boolField(a, "multiple").value_or(false) ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        break;
      case Kind::Save:
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        if (name) dialog->selectFile(QString::fromStdString(*name->getIf<std::string>()));
        break;
      case Kind::Directory:
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        break;
    }
    std::shared_ptr<MethodResult> answer(std::move(result));
    // The dialog dies with this plugin, so while it can finish, the plugin is there.
    QObject::connect(dialog, &QDialog::finished, dialog, [this, dialog, kind, answer](int code) {
      // Cleared before answering, so that a request made in response to the answer can open the
      // next dialog. deleteLater keeps the object alive while its own signal runs and its
      // selection is read below.
      dialog_ = nullptr;
      dialog->deleteLater();
      if (code != QDialog::Accepted) return answer->success();
      EncodableList paths;
      for (const QString& chosen : dialog->selectedFiles()) {
        auto windowsPath = platform::fs::toWindowsPath(chosen.toStdString());
        // One unmapped choice fails the whole request; the paths mapped before it are dropped.
        if (!windowsPath) return answer->error("PATH_NOT_MAPPED", chosen.toStdString() + " has no Windows path");
        paths.emplace_back(*windowsPath);
      }
      if (paths.empty()) return answer->success();
      // Opening answers with a list even for a single file; saving and choosing a folder answer
      // with the bare path.
      if (kind == Kind::Open) return answer->success(EncodableValue(std::move(paths)));
      answer->success(paths.front());
    });
    dialog_ = dialog;
    dialog->open();
  }

  QPointer<QWidget> view_;
  QPointer<QFileDialog> dialog_;
};

}  // namespace

QFileDialog* openFileDialogForTesting(Engine& engine) {
  auto* registrar = engine.findRegistrar(kFileSelectionPluginName);
  auto* plugin = registrar ? registrar->findPlugin<FileSelectionPlugin>() : nullptr;
  auto* dialog = plugin ? plugin->dialog() : nullptr;
  return dialog && dialog->isVisible() ? dialog : nullptr;
}

}  // namespace tarnwick::engine::plugins

extern "C" void RegisterFileSelectionPlugin(UiEnginePluginRegistrarRef ref) {
  tarnwick::engine::plugins::registerPlugin<tarnwick::engine::plugins::FileSelectionPlugin>(ref);
}
