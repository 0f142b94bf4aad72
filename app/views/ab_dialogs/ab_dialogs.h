#pragma once
// The rename dialog of peer cards and tags, and the address-book dialogs of one peer: its
// note in the current book and its shared password in a shared book.
#include <functional>
#include <optional>
#include <string>

#include "app/shell/future.h"
#include "app/shell/peer.h"

namespace tarnwick::app {

class ShellContext;
namespace models {
class AbModel;
}

// `validator` gives a message for a name it refuses (the text as typed); the submit
// operation gets the trimmed name and is not awaited.
Future<bool> renameDialog(ShellContext& ctx, const std::string& oldName, std::function<void(std::string)> onSubmit,
                          std::function<std::optional<std::string>(const std::string&)> validator = {},
                          std::function<void()> onCancel = {});
Future<bool> editAbPeerNoteDialog(ShellContext& ctx, models::AbModel& ab, const std::string& peerId);
Future<bool> setSharedAbPasswordDialog(ShellContext& ctx, models::AbModel& ab, const std::string& bookName, const Peer& peer);

}  // namespace tarnwick::app
