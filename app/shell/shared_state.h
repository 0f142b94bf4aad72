#pragma once
// Facts about a peer that several views of one window read (tab strip, toolbar menus, image
// view, cursor painter, chat button): small reactive holders in the window's registry under a
// fixed prefix and the peer id, so that any view finds a peer's holder by its id alone.
#include <memory>
#include <string>

#include "app/shell/reactive.h"
#include "app/shell/shell_context.h"

namespace tarnwick::app {

// One holder kind: its prefix, its value type, its start value and whether `init` keeps the
// value of a holder that exists already.
template <class T, class Kind>
struct PeerState {
  using Value = Reactive<T>;
  static std::string tag(const std::string& peerId) { return std::string(Kind::prefix) + peerId; }
  // Registers a new holder, or resets (or keeps) an existing one as the kind says.
  static void init(ShellContext& ctx, const std::string& peerId) {
    if (auto existing = find(ctx, peerId)) {
      if (!Kind::keepExisting) existing->set(Kind::initial());
      return;
    }
    ctx.registry.put(tag(peerId), std::make_shared<Value>(Kind::initial()));
  }
  // The registered holder, or null when the peer has none.
  static std::shared_ptr<Value> find(ShellContext& ctx, const std::string& peerId) {
    return ctx.registry.find<Value>(tag(peerId));
  }
  // `delete`: removes the holder when one is registered.
  static void remove(ShellContext& ctx, const std::string& peerId) { ctx.registry.remove<Value>(tag(peerId)); }
};

namespace peer_state {
struct PrivacyMode {
  static constexpr const char* prefix = "privacy_mode_";
  static std::string initial() { return {}; }
  static constexpr bool keepExisting = true;
};
template <const char* Prefix, class T, T Initial>
struct Resetting {
  static constexpr const char* prefix = Prefix;
  static T initial() { return Initial; }
  static constexpr bool keepExisting = false;
};
struct Fingerprint {
  static constexpr const char* prefix = "fingerprint_";
  static std::string initial() { return {}; }
  static constexpr bool keepExisting = false;
};
inline constexpr char kBlockInput[] = "block_input_";
inline constexpr char kCurrentDisplay[] = "current_display_";
inline constexpr char kKeyboardEnabled[] = "keyboard_enabled_";
inline constexpr char kShowRemoteCursor[] = "show_remote_cursor_";
inline constexpr char kShowRemoteCursorLock[] = "show_remote_cursor_lock_";
inline constexpr char kRemoteCursorMoved[] = "remote_cursor_moved_";
inline constexpr char kUnreadChatCount[] = "unread_chat_count_";
}  // namespace peer_state

using PrivacyModeState = PeerState<std::string, peer_state::PrivacyMode>;
using BlockInputState = PeerState<bool, peer_state::Resetting<peer_state::kBlockInput, bool, false>>;
using CurrentDisplayState = PeerState<int, peer_state::Resetting<peer_state::kCurrentDisplay, int, 0>>;
using KeyboardEnabledState = PeerState<bool, peer_state::Resetting<peer_state::kKeyboardEnabled, bool, true>>;
using ShowRemoteCursorState = PeerState<bool, peer_state::Resetting<peer_state::kShowRemoteCursor, bool, false>>;
using ShowRemoteCursorLockState = PeerState<bool, peer_state::Resetting<peer_state::kShowRemoteCursorLock, bool, false>>;
using RemoteCursorMovedState = PeerState<bool, peer_state::Resetting<peer_state::kRemoteCursorMoved, bool, false>>;
using FingerprintState = PeerState<std::string, peer_state::Fingerprint>;
using UnreadChatCountState = PeerState<int, peer_state::Resetting<peer_state::kUnreadChatCount, int, 0>>;

// Runs the holders' `init` for a peer; the session pages call it when they are made.
void initSharedStates(ShellContext& ctx, const std::string& peerId);
// Removes the holders `initSharedStates` made, each only when registered.
void removeSharedStates(ShellContext& ctx, const std::string& peerId);

inline constexpr const char* kInvalidValueStr = "InvalidValueStr";

// How a session is connected: "secure"/"insecure", "" (direct) or "_relay", and the stream
// type; each "InvalidValueStr" until set.
class ConnectionType {
 public:
  Reactive<std::string> secure{kInvalidValueStr};
  Reactive<std::string> direct{kInvalidValueStr};
  Reactive<std::string> streamType{kInvalidValueStr};

  void setSecure(bool v) { secure.set(v ? "secure" : "insecure"); }
  void setDirect(bool v) { direct.set(v ? "" : "_relay"); }
  void setStreamType(const std::string& v) { streamType.set(v); }
  bool isValid() const {
    return secure.get() != kInvalidValueStr && direct.get() != kInvalidValueStr && streamType.get() != kInvalidValueStr;
  }
};

// The connection-type record of a peer's tab; `init` keeps an existing record.
struct ConnectionTypeState {
  static std::string tag(const std::string& peerId) { return "connection_type_" + peerId; }
  static void init(ShellContext& ctx, const std::string& peerId);
  static std::shared_ptr<ConnectionType> find(ShellContext& ctx, const std::string& peerId);
  static void remove(ShellContext& ctx, const std::string& peerId);
};

// The number of remote tabs in the window (one per window); `init` sets it to 1.
struct RemoteCountState {
  static constexpr const char* tag = "remote_count_";
  static void init(ShellContext& ctx);
  static std::shared_ptr<Reactive<int>> find(ShellContext& ctx);
};

}  // namespace tarnwick::app
