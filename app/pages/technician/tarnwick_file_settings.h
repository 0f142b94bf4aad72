#pragma once
// The File tab of the viewer's settings: the folders a new file-transfer window opens on each
// side.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include "app/native/lifetime.h"
#include "app/models/tarnwick_file_folders.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace tarnwick::app {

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
  // The keyboard goes to the local folder field: now, or once the field takes input (it waits
  // while the Downloads folder is resolved).
  void takeFocus();

 private:
  QCoro::Task<void> resolveDownloads();
  void redraw();

  ShellContext& _ctx;
  Options _options;
  std::string _remote;
  bool _loading = true, _saving = false, _saved = false;
  bool _focusWhenEditable = false;
  std::optional<std::string> _error;
  QPointer<QLineEdit> _local;
  QPointer<QToolButton> _folderButton;
  QPointer<QComboBox> _remoteBox;
  QPointer<QLabel> _errorLine, _savedLine;
  QPointer<QPushButton> _saveButton;
  Lifetime _lifetime;
};

}  // namespace tarnwick::app
