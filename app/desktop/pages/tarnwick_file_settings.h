#pragma once
// The folders a new file-transfer window opens on each side: the technician's local folder
// (the user's Downloads when none is set) and the remote user's Desktop, Downloads or
// Documents.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include "app/common/lifetime.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace tarnwick::app {

inline constexpr const char* kTarnwickFileLocalFolder = "tarnwick-file-local-folder";
inline constexpr const char* kTarnwickFileRemoteFolder = "tarnwick-file-remote-folder";

// "Desktop", "Downloads" or "Documents" when the trimmed value is exactly one of them, else
// "Downloads".
std::string tarnwickRemoteFolder(std::string_view value);

// The user's Downloads folder; when the platform cannot say, the profile's Downloads (the
// relative path Downloads without a profile). Never fails; `debug` hears why it fell back.
std::string tarnwickLocalDownloads(const std::function<void(const std::string&)>& debug = {});

// The folder to open on one side: the trimmed folder (Downloads when empty), joined to base
// when relative, normalised under the side's rules.
std::string tarnwickInitialFolder(std::string_view base, std::string_view folder, bool isWindows);

class ShellContext;

inline constexpr std::string_view kFileSettingsNotSaved = "Could not save settings. Please try again.";

// The File tab of the viewer's settings: the two default folders, saved together.
class TarnwickFileSettings final : public QWidget {
 public:
  struct Options {
    // The Downloads folder, resolved off the window's loop. Default: tarnwickLocalDownloads.
    std::function<QCoro::Task<std::string>()> downloads;
    // The platform's folder selection; the chosen folder or nothing. Default: a folder dialog.
    std::function<QCoro::Task<std::optional<std::string>>()> chooseFolder;
  };

  TarnwickFileSettings(ShellContext& ctx, Options options = {}, QWidget* parent = nullptr);

  QCoro::Task<void> save();
  QCoro::Task<void> browse();
  bool loading() const { return _loading; }
  bool saving() const { return _saving; }
  bool saved() const { return _saved; }
  const std::optional<std::string>& error() const { return _error; }
  std::string localText() const;
  const std::string& remote() const { return _remote; }

 private:
  QCoro::Task<void> resolveDownloads();
  void redraw();

  ShellContext& _ctx;
  Options _options;
  std::string _remote;
  bool _loading = true, _saving = false, _saved = false;
  std::optional<std::string> _error;
  QPointer<QLineEdit> _local;
  QPointer<QToolButton> _folderButton;
  QPointer<QComboBox> _remoteBox;
  QPointer<QLabel> _errorLine, _savedLine;
  QPointer<QPushButton> _saveButton;
  Lifetime _lifetime;
};

}  // namespace tarnwick::app
