#pragma once
// The dialogs of the peer lists and address-book cards: the delete confirmation, the tags of
// an entry and the adding of peers to an address book. All open on the global dialogs.
#include <qcoro/qcorotask.h>

#include <functional>
#include <string>
#include <vector>

#include "app/shell/peer.h"

namespace tarnwick::app {

class ShellContext;

// Opens on the global dialogs; OK awaits `onSubmit` and then closes.
void deleteConfirmDialog(ShellContext& ctx, std::function<QCoro::Task<void>()> onSubmit, const std::string& title);

// The tags of an address-book entry: chips of the current book's tags; OK awaits `onSubmit`
// with the chosen names.
void editAbTagDialog(ShellContext& ctx, std::vector<std::string> currentTags,
                     std::function<QCoro::Task<void>(std::vector<std::string>)> onSubmit);

// Adds peers to a writable address book, at once when the only book is the personal one.
// Their passwords and hashes are never sent.
QCoro::Task<void> addPeersToAbDialog(ShellContext& ctx, std::vector<Peer> peers);

}  // namespace tarnwick::app
