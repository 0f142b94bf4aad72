#pragma once
// The console's "Settings": General (the saved Mac keyboard mapping, for information),
// File (default folders of new file-transfer windows), Invite Links and, for
// administrators, Admin (the entry to Host update rollouts). Every page is made when the
// dialog opens and keeps its state while another tab is shown.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "app/shell/future.h"
#include "app/service/tarnwick_api.h"
#include "app/pages/technician/tarnwick_file_settings.h"

class QStackedWidget;
class QPushButton;

namespace tarnwick::app {

class ShellContext;
class ShellCore;

// One Mac modifier key of the mapping table.
struct MacKey {
  std::string name, label, fallback;
};
const std::vector<MacKey>& macKeys();
// The mapping a key is saved with ("control", "windows", "alt", "shift" or, for the
// function key, "fn"); the key's default when nothing valid is saved.
std::string savedMacMapping(ShellCore& core, const std::string& key, const std::string& fallback);
// "Control", "Windows key", "Alt", "Shift" or "Fn".
std::string macMappingLabel(const std::string& mapping);

class TarnwickSettings final : public QWidget {
 public:
  struct Options {
    TarnwickFileSettings::Options file;
    // Opens the Host update rollouts over the dialog. Default: the rollouts dialog.
    std::function<void(std::shared_ptr<TarnwickApi>)> openRollouts;
  };

  TarnwickSettings(ShellContext& ctx, std::shared_ptr<TarnwickApi> api, bool admin, Options options = {}, QWidget* parent = nullptr);

  void select(int tab);
  int selected() const { return _selected; }
  int tabCount() const { return static_cast<int>(_entries.size()); }
  TarnwickFileSettings* filePage() const { return _file; }

 private:
  QWidget* generalPage();
  QWidget* adminPage();

  ShellContext& _ctx;
  std::shared_ptr<TarnwickApi> _api;
  Options _options;
  int _selected = 0;
  std::vector<std::string> _mapping;  // read once, in the order of macKeys()
  std::vector<QPointer<QPushButton>> _entries;
  QPointer<QStackedWidget> _pages;
  QPointer<TarnwickFileSettings> _file;
};

// Opens the dialog; completes when "OK" closes it.
Future<bool> showTarnwickSettings(ShellContext& ctx, std::shared_ptr<TarnwickApi> api, bool admin,
                                  TarnwickSettings::Options options = {});

}  // namespace tarnwick::app
