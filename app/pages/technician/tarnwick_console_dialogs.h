#pragma once
// The dialogs that the console's device actions open but that belong to the Host
// management and service administration pages. Each member stands for one of those
// dialogs; an empty member leaves its action inert until its page fills it.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>

#include "app/service/tarnwick_api.h"
#include "app/pages/technician/tarnwick_dunmere_poll.h"

namespace tarnwick::app {

using TarnwickJsonCall = std::function<QCoro::Task<TarnwickResult<base::Json>>()>;

// What the modules dialog may ask of the console for one computer.
struct TarnwickModulesCallbacks {
  // GET of the computer's module list; the reply as it came.
  TarnwickJsonCall moduleList;
  // POST of the Dunmere settings object.
  std::function<QCoro::Task<TarnwickResult<base::Json>>(base::Json settings)> dunmereSettings;
  // Saves one verified backup (its record: `id`, `site_id`) where the technician chooses.
  std::function<QCoro::Task<TarnwickResult<void>>(base::Json backup)> downloadBackup;
  // A "sync" or "discover" request on a folder, followed until it ends; the final state.
  std::function<QCoro::Task<DunmereActionResult>(std::string kind, std::string path, DunmereActionListener progress)>
      dunmereAction;
  // Present only for a user who may update Hosts; whether an update was approved.
  std::function<QCoro::Task<TarnwickResult<bool>>()> hostUpdate;
  // The computer's folders under a path.
  std::function<QCoro::Task<TarnwickResult<base::Json>>(std::string path)> remoteFolders;
  // A dynamic-DNS operation with its body.
  std::function<QCoro::Task<TarnwickResult<base::Json>>(std::string operation, base::Json body)> ddns;
};

// The follow-up of one Dunmere action, as the modules pages poll it.
using PollDunmereAction = std::function<QCoro::Task<DunmereActionResult>(
    std::function<bool()> gone, std::string kind, std::string path, DunmereActionListener progress, TarnwickRequestFn request,
    std::string prefix)>;

struct TarnwickConsoleDialogs {
  // The modules dialog of one computer (title, settings-only flag, callbacks).
  std::function<QCoro::Task<void>(std::string title, bool settingsOnly, TarnwickModulesCallbacks)> tarnwickModules;
  // The WAN address dialog with its loader.
  std::function<QCoro::Task<void>(std::string title, TarnwickJsonCall loader)> tarnwickWanIp;
  // Wake PC, with the console's client and the computer record.
  std::function<QCoro::Task<void>(std::shared_ptr<TarnwickApi>, base::Json record)> tarnwickWake;
  // Share the computer (group false) or its group (group true).
  std::function<QCoro::Task<void>(std::shared_ptr<TarnwickApi>, std::string deviceId, bool group)> tarnwickShareDialog;
  // Manage groups: the title, the computer's groups, save (chosen ids) and an optional create.
  using SaveGroups = std::function<QCoro::Task<TarnwickResult<void>>(std::vector<std::string> groupIds)>;
  using CreateGroup = std::function<QCoro::Task<std::optional<base::Json>>()>;
  std::function<QCoro::Task<void>(std::string title, std::vector<base::Json> groups, SaveGroups save, CreateGroup create)>
      tarnwickDeviceGroups;
  // Create a group for a computer; the new group's object, or nothing.
  std::function<QCoro::Task<std::optional<base::Json>>(std::shared_ptr<TarnwickApi>, std::string deviceId, std::string title)>
      tarnwickCreateGroup;
  // Update one computer's Host; true when the technician approved an update the service took.
  std::function<QCoro::Task<bool>(std::shared_ptr<TarnwickApi>, base::Json record)> tarnwickHostUpdate;
  PollDunmereAction pollDunmereAction;
};

}  // namespace tarnwick::app
