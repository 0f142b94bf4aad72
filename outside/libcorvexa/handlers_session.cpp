// Session control, display, options, frames, input and the other per-session calls.
#include <algorithm>
#include <cctype>
#include <map>
#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>
#include <nlohmann/json.hpp>

#include "outside/libcorvexa/file_jobs.h"
#include "outside/libcorvexa/handler_helpers.h"
#include "outside/libcorvexa/png_writer.h"
#include "platform/fs/windows_paths.h"

namespace tarnwick::standin {

namespace {

// Upper bound for what one recursive walk collects, so that a huge tree cannot produce an endless
// event. A walk that reaches it stops quietly and passes on what it has so far.
constexpr size_t kMaxListing = 10000;

// Turns the session of a call into the key its settings are stored under. Two sessions to one peer
// therefore share their settings. For a session the peer side does not know, the session id itself
// is the key, so the setting is kept apart from those of real peers.
std::string peerOf(Core& core, const Call& call) {
  auto peer = core.peer().peerOf(call.text("sessionId"));
  return peer.empty() ? call.text("sessionId") : Core::peerKey(peer);
}

// Session settings live per peer, as the core keeps them for the session's peer.
Handler getOptional(const char* store, const char* key) {
  // Null tells the UI that nothing was ever stored, which differs from a stored empty text. Both
  // pointers are kept in the handler, so they must be string literals or live as long.
  return [store, key](Core& core, const Call& call) {
    const auto peer = peerOf(core, call);
    if (!core.hasFor(store, peer, key)) return Answer::of(nullptr);
    return Answer::of(core.getFor(store, peer, key));
  };
}

Handler setValue(const char* store, const char* key, const char* arg = "value") {
  return [store, key, arg](Core& core, const Call& call) {
    const auto& v = call.arg(arg);
    // A string is stored as it is, since dump would wrap it in quotes. Other values are stored as
    // their JSON text, so the number 80 becomes "80", which getOptionalInt can read back.
    core.setFor(store, peerOf(core, call), key, v.is_string() ? v.get<std::string>() : v.dump());
    return Answer::of(nullptr);
  };
}

// The counterpart of setValue for numbers: a stored "120" is answered as 120. Text that does not
// start with a number gives 0, as atoi does, and null is kept for a value never stored.
Handler getOptionalInt(const char* key) {
  return [key](Core& core, const Call& call) {
    const auto peer = peerOf(core, call);
    if (!core.hasFor("session", peer, key)) return Answer::of(nullptr);
    return Answer::of(std::atoi(core.getFor("session", peer, key).c_str()));
  };
}

void recordRecent(Core& core, const std::string& peer) {
  // The normalised key is used for the comparison and for storing, so different spellings that
  // peerKey maps together do not make a second record.
  const std::string peerId = Core::peerKey(peer);
  auto& recent = core.state()["recent"];
  const bool known = std::any_of(recent.begin(), recent.end(), [&](const Json& p) { return p.value("id", "") == peerId; });
  // A known peer keeps its record and its place in the list. Just a new one is appended and
  // announced through "new_stored", which main_get_new_stored_peers empties.
  if (!known) {
    recent.push_back(Json{{"id", peerId}, {"hash", ""}, {"username", "standin"}, {"hostname", "standin-peer"},
                          {"platform", "Windows"}, {"alias", core.getFor("peer", peerId, "alias")}, {"tags", Json::array()}});
    core.state()["new_stored"].push_back(peerId);
  }
  // Set for known peers too, so it names the peer of the latest session that was added.
  core.set("identity", "last_remote_id", peerId);
}

// A tunnel session carries the rules its peer's record keeps; a rule that cannot listen now
// stays in the record and is left out.
void startStoredForwards(Core& core, const std::string& sessionId, const std::string& peerId) {
  const auto& records = core.state()["records"];
  if (!records.contains(peerId) || !records[peerId].contains("port_forwards")) return;
  for (const auto& rule : records[peerId]["port_forwards"]) {
    // A stored rule is [local port, host, remote port], such as [8080, "localhost", 80]. Anything
    // of another shape is skipped, because the get calls below would throw on it and stop the
    // remaining rules.
    if (!rule.is_array() || rule.size() != 3 || !rule[0].is_number_integer() || !rule[1].is_string() || !rule[2].is_number_integer())
      continue;
    const int local = rule[0].get<int>();
    // A stored 0 names no particular port, and a port that already listens cannot be opened again.
    // The second test also covers two rules in the record with the same local port.
    if (local == 0 || core.forwards().listening(local)) continue;
    (void)core.forwards().open(sessionId, local, rule[1].get<std::string>(), rule[2].get<int>());
  }
}

void addLifeCalls(Handlers& h) {
  on(h, "session_add_sync", [](Core& core, const Call& call) {
    // The flags fill SessionKind by position, so their order must follow its fields.
    SessionKind kind{call.flag("isFileTransfer"), call.flag("isViewCamera"), call.flag("isPortForward"), call.flag("isRdp"),
                     call.flag("isTerminal")};
    const auto& token = call.arg("connToken");
    // An empty answer means the session was added, and other text is the reason it was not. A
    // token that is not a string is passed on as no token at all.
    auto answer = core.peer().add(call.text("sessionId"), call.text("id"), kind,
                                  token.is_string() ? std::optional(token.get<std::string>()) : std::nullopt, call.flag("forceRelay"));
    // Recorded after the add succeeded, so a refused connection leaves no trace in the recent list
    // or in the last remote id.
    if (answer.empty()) recordRecent(core, call.text("id"));
    // RDP sessions are left out although they may carry the port-forward flag as well; stored
    // rules start for plain tunnels.
    if (answer.empty() && kind.isPortForward && !kind.isRdp) startStoredForwards(core, call.text("sessionId"), Core::peerKey(call.text("id")));
    return Answer::of(answer);
  });
  on(h, "session_add_existed_sync", [](Core& core, const Call& call) {
    std::vector<int32_t> displays;
    // The displays must be integers, as get throws on text. session_switch_display below is more
    // lenient and skips such entries.
    for (const auto& d : call.arg("displays")) displays.push_back(d.get<int32_t>());
    return Answer::of(core.peer().addExisted(call.text("id"), call.text("sessionId"), displays, call.flag("isViewCamera")));
  });
  // One handler for both start calls. Events of the session flow to the port the call came with,
  // and this handler passes on no display list.
  auto start = [](Core& core, const Call& call) {
    core.peer().startStream(call.text("sessionId"), call.text("id"), call.port);
    return Answer::of(nullptr);
  };
  on(h, "session_start", start);
  on(h, "session_start_with_displays", start);
  on(h, "session_switch_display", [](Core& core, const Call& call) {
    std::vector<int64_t> displays;
    const auto& value = call.arg("value");
    // A value that is not an array leaves the list empty, and the switch is still passed on.
    if (value.is_array())
      for (const auto& d : value)
        if (d.is_number_integer()) displays.push_back(d.get<int64_t>());
    core.peer().switchDisplay(call.text("sessionId"), displays);
    return Answer::of(nullptr);
  });
  // The order matters: the terminal toggle is looked up through peerOf, which needs the session to
  // be known still. Were the peer side closed first, peerOf could fall back to the session id, the
  // toggle would not be found, and shells meant to stay would be treated as not kept.
  on(h, "session_close", [](Core& core, const Call& call) {
    // Shells of a peer that keeps its terminals stay for the next session.
    core.shells().sessionClosed(call.text("sessionId"), core.getFor("toggle", peerOf(core, call), "terminal-persistent") == "Y");
    core.forwards().closeSession(call.text("sessionId"));
    core.peer().close(call.text("sessionId"));
    return Answer::of(nullptr);
  });
  on(h, "session_refresh", [](Core& core, const Call& call) {
    core.peer().pushFrame(call.text("sessionId"), static_cast<uint64_t>(call.integer("display")));
    return Answer::of(nullptr);
  });
  // Reconnecting and asking for the display messages again come to the same here: the peer
  // describes itself once more on the existing session.
  auto describe = [](Core& core, const Call& call) {
    core.peer().describeAgain(call.text("sessionId"));
    return Answer::of(nullptr);
  };
  on(h, "session_reconnect", describe);
  on(h, "session_request_new_display_init_msgs", describe);
  on(h, "will_session_close_close_session", constant(true));
  on(h, "peer_get_sessions_count", [](Core& core, const Call& call) {
    return Answer::of(core.peer().sessionsCount(call.text("id"), static_cast<int>(call.integer("connType"))));
  });
  on(h, "session_is_multi_ui_session", [](Core& core, const Call& call) {
    const auto peer = core.peer().peerOf(call.text("sessionId"));
    size_t total = 0;
    // Sums the sessions of connection types 0 to 5, so two sessions of different kinds to one peer
    // also count: 1 + 1 gives 2 and the answer is true. An unknown session has no peer and answers
    // false whatever the sum.
    for (int kind = 0; kind < 6; ++kind) total += core.peer().sessionsCount(peer, kind);
    return Answer::of(!peer.empty() && total > 1);
  });
  on(h, "session_get_conn_token", [](Core& core, const Call& call) {
    auto token = core.peer().connToken(call.text("sessionId"));
    // A session without a token answers null and not empty text.
    return Answer::of(token ? Json(*token) : Json());
  });
  on(h, "session_get_conn_session_id", [](Core& core, const Call& call) {
    // The id is derived from the session id, so it stays the same on repeated calls: "0a1b2c3d-44"
    // gives "conn-0a1b2c3d". An unknown session gives empty text.
    return Answer::of(core.peer().exists(call.text("sessionId")) ? "conn-" + call.text("sessionId").substr(0, 8) : "");
  });
}

void addLoginCalls(Handlers& h) {
  on(h, "session_login", [](Core& core, const Call& call) {
    const auto peer = peerOf(core, call);
    // The password is stored when the user asked for it and typed one, in the place that
    // main_peer_has_password and main_forget_password use. Logging in without the flag leaves an
    // earlier stored password as it was.
    if (call.flag("remember") && !call.text("password").empty()) core.setFor("peer", peer, "password", call.text("password"));
    // The choice is stored either way, so session_get_remember can tell a "no" from never having
    // been asked, which it answers with null.
    core.setFor("session", peer, "remember", call.flag("remember") ? "Y" : "N");
    return Answer::of(nullptr);
  });
  on(h, "session_get_remember", [](Core& core, const Call& call) {
    const auto peer = peerOf(core, call);
    if (!core.hasFor("session", peer, "remember")) return Answer::of(nullptr);
    return Answer::of(core.getFor("session", peer, "remember") == "Y");
  });
}

void addFrameCalls(Handlers& h) {
  on(h, "session_get_rgba_size", [](Core& core, const Call& call) {
    return Answer::of(core.peer().rgbaSize(call.text("sessionId"), static_cast<uint64_t>(call.integer("display"))));
  });
  on(h, "session_next_rgba", [](Core& core, const Call& call) {
    core.peer().nextRgba(call.text("sessionId"), static_cast<uint64_t>(call.integer("display")));
    return Answer::of(nullptr);
  });
  // The UI passes the texture's address as an integer, which is cast back to pointer width here.
  // This call and the pixel-buffer one below differ in the last argument alone, which tells the
  // peer side which sort of texture the address belongs to.
  on(h, "session_register_gpu_texture", [](Core& core, const Call& call) {
    core.peer().registerTexture(call.text("sessionId"), static_cast<uint64_t>(call.integer("display")),
                                static_cast<uintptr_t>(call.integer("ptr")), true);
    return Answer::of(nullptr);
  });
  on(h, "session_register_pixelbuffer_texture", [](Core& core, const Call& call) {
    core.peer().registerTexture(call.text("sessionId"), static_cast<uint64_t>(call.integer("display")),
                                static_cast<uintptr_t>(call.integer("ptr")), false);
    return Answer::of(nullptr);
  });
  on(h, "session_get_cursor_shape", [](Core& core, const Call& call) {
    return Answer::of(core.peer().cursorShape(call.text("sessionId"), call.text("id")));
  });
}

void addSessionOptionCalls(Handlers& h) {
  // Reads the same store as the named getters further down, with the key taken from the call, so
  // "custom-fps" can be read here although it has no getter of its own. A key never stored answers
  // null.
  on(h, "session_get_option", [](Core& core, const Call& call) {
    const auto peer = peerOf(core, call);
    if (!core.hasFor("session", peer, call.text("arg"))) return Answer::of(nullptr);
    return Answer::of(core.getFor("session", peer, call.text("arg")));
  });
  on(h, "session_get_peer_option",
     [](Core& core, const Call& call) { return Answer::of(core.getFor("session", peerOf(core, call), call.text("name"))); });
  on(h, "session_peer_option", [](Core& core, const Call& call) {
    core.setFor("session", peerOf(core, call), call.text("name"), call.text("value"));
    return Answer::of(nullptr);
  });
  // Three answers are possible: null when the toggle was never set, otherwise true or false. The
  // sync variant below folds the first into false, for callers that need a plain boolean.
  on(h, "session_get_toggle_option", [](Core& core, const Call& call) {
    const auto peer = peerOf(core, call);
    if (!core.hasFor("toggle", peer, call.text("arg"))) return Answer::of(nullptr);
    return Answer::of(core.getFor("toggle", peer, call.text("arg")) == "Y");
  });
  on(h, "session_get_toggle_option_sync", [](Core& core, const Call& call) {
    return Answer::of(core.getFor("toggle", peerOf(core, call), call.text("arg")) == "Y");
  });
  on(h, "session_toggle_option", [](Core& core, const Call& call) {
    const auto name = call.text("value");
    // Command toggles act once and keep no state; the peer reports its input state back.
    if (name == "block-input" || name == "unblock-input") {
      // The state is told by an event alone, so a later session_get_toggle_option for these two
      // names finds nothing stored.
      core.peer().pushEvent(call.text("sessionId"), Json{{"name", "update_block_input_state"},
                                                         {"input_state", name == "block-input" ? "on" : "off"}}
                                                        .dump());
      return Answer::of(nullptr);
    }
    if (name == "tarnwick-cancel-file-clipboard") return Answer::of(nullptr);
    const auto peer = peerOf(core, call);
    // Whatever is not "Y" counts as off, so the first toggle of an unset option stores "Y", the
    // second "N" and the third "Y" again.
    core.setFor("toggle", peer, name, core.getFor("toggle", peer, name) == "Y" ? "N" : "Y");
    // The event carries no state of its own, so a listener has to read the toggle and the
    // implementation key back. Both are therefore stored before it is pushed.
    if (name == "privacy-mode") {
      core.setFor("session", peer, "privacy-mode-impl-key", "privacy_mode_impl_mag");
      core.peer().pushEvent(call.text("sessionId"), Json{{"name", "update_privacy_mode"}}.dump());
    }
    return Answer::of(nullptr);
  });
  on(h, "session_get_ui_option", [](Core& core, const Call& call) {
    const auto peer = peerOf(core, call);
    if (!core.hasFor("session_ui", peer, call.text("k"))) return Answer::of(nullptr);
    return Answer::of(core.getFor("session_ui", peer, call.text("k")));
  });
  on(h, "session_set_ui_option", [](Core& core, const Call& call) {
    core.setFor("session_ui", peerOf(core, call), call.text("k"), call.text("v"));
    return Answer::of(nullptr);
  });
  on(h, "session_get_common_sync", [](Core&, const Call& call) {
    // The answer is the text "true" and not a boolean, and other keys give null.
    return Answer::of(call.text("key") == "is_screenshot_supported" ? Json("true") : Json());
  });
  // Each row ties a getter and a setter to one stored key. The names follow no common pattern, for
  // instance the getter for the mouse wheel ends in _sync and its setter does not, so they are
  // spelled out and not built from the key.
  for (auto [get, set, key] : {std::tuple{"session_get_displays_as_individual_windows", "session_set_displays_as_individual_windows",
                                          "displays_as_individual_windows"},
                               std::tuple{"session_get_use_all_my_displays_for_the_remote_session",
                                          "session_set_use_all_my_displays_for_the_remote_session", "use_all_my_displays"},
                               std::tuple{"session_get_image_quality", "session_set_image_quality", "image_quality"},
                               std::tuple{"session_get_keyboard_mode", "session_set_keyboard_mode", "keyboard_mode"},
                               std::tuple{"session_get_scroll_style", "session_set_scroll_style", "scroll_style"},
                               std::tuple{"session_get_reverse_mouse_wheel_sync", "session_set_reverse_mouse_wheel",
                                          "reverse_mouse_wheel"}}) {
    // Both sides get the same store and key from the row, which is what makes a value that was set
    // come back from the getter.
    on(h, get, getOptional("session", key));
    on(h, set, setValue("session", key));
  }
  // A peer without a view style of its own starts from the user's default one; with neither
  // the core keeps none.
  on(h, "session_get_view_style", [](Core& core, const Call& call) {
    const auto peer = peerOf(core, call);
    // The peer's own style is returned even when it is empty text; the user's default is asked for
    // when none was ever stored.
    if (core.hasFor("session", peer, "view_style")) return Answer::of(core.getFor("session", peer, "view_style"));
    const std::string fallback = core.get("user_default", "view_style");
    return fallback.empty() ? Answer::of(nullptr) : Answer::of(fallback);
  });
  on(h, "session_set_view_style", setValue("session", "view_style"));
  // The key has to match the setter's on the next line. A speed of 120 is stored as "120" and
  // answered as the number 120.
  on(h, "session_get_trackpad_speed", getOptionalInt("trackpad-speed"));
  on(h, "session_set_trackpad_speed", setValue("session", "trackpad-speed"));
  on(h, "session_get_edge_scroll_edge_thickness", getOptionalInt("edge-scroll-edge-thickness"));
  on(h, "session_set_edge_scroll_edge_thickness", setValue("session", "edge-scroll-edge-thickness"));
  on(h, "session_get_custom_image_quality", [](Core& core, const Call& call) {
    const auto peer = peerOf(core, call);
    if (!core.hasFor("session", peer, "custom_image_quality")) return Answer::of(nullptr);
    // The UI gets this number inside an array of one element: a stored "70" is answered as [70].
    return Answer::of(Json::array({std::atoi(core.getFor("session", peer, "custom_image_quality").c_str())}));
  });
  on(h, "session_set_custom_image_quality", setValue("session", "custom_image_quality"));
  // This call names its argument "fps", so the default argument name of setValue is replaced.
  on(h, "session_set_custom_fps", setValue("session", "custom-fps", "fps"));
  // The description's "alternative_codecs" when a test set one.
  on(h, "session_alternative_codecs", [](Core& core, const Call&) {
    auto codecs = core.peer().alternativeCodecs();
    return Answer::of(codecs ? codecs->dump() : Json{{"vp8", true}, {"av1", false}, {"h264", false}, {"h265", false}}.dump());
  });
  on(h, "session_toggle_privacy_mode", [](Core& core, const Call& call) {
    const auto peer = peerOf(core, call);
    // Unlike session_toggle_option this sets the state the caller asks for, so repeating the call
    // changes nothing. The implementation key is stored when switching off, too.
    core.setFor("toggle", peer, "privacy-mode", call.flag("on") ? "Y" : "N");
    core.setFor("session", peer, "privacy-mode-impl-key", call.text("implKey"));
    core.peer().pushEvent(call.text("sessionId"), Json{{"name", "update_privacy_mode"}}.dump());
    return Answer::of(nullptr);
  });
  on(h, "session_change_resolution", [](Core& core, const Call& call) {
    core.peer().changeResolution(call.text("sessionId"), static_cast<uint64_t>(call.integer("display")),
                                 static_cast<int>(call.integer("width")), static_cast<int>(call.integer("height")));
    return Answer::of(nullptr);
  });
  on(h, "session_toggle_virtual_display", [](Core& core, const Call& call) {
    core.peer().toggleVirtualDisplay(call.text("sessionId"), static_cast<int>(call.integer("index")), call.flag("on"));
    return Answer::of(nullptr);
  });
  // The peer takes a call at once unless the built-in option "standin-voice-call" is "wait".
  on(h, "session_request_voice_call", [](Core& core, const Call& call) {
    const auto sid = call.text("sessionId");
    // Waiting is announced before started, so a listener sees the steps in the order of a real
    // call. With the option at "wait" the call stays at the first step.
    core.peer().pushEvent(sid, Json{{"name", "on_voice_call_waiting"}}.dump());
    if (core.buildinOption("standin-voice-call") != "wait") core.peer().pushEvent(sid, Json{{"name", "on_voice_call_started"}}.dump());
    return Answer::of(nullptr);
  });
  on(h, "session_close_voice_call", [](Core& core, const Call& call) {
    core.peer().pushEvent(call.text("sessionId"), Json{{"name", "on_voice_call_closed"}, {"reason", ""}}.dump());
    return Answer::of(nullptr);
  });
  on(h, "session_is_keyboard_mode_supported", [](Core& core, const Call& call) {
    return Answer::of(core.peer().supportsKeyboardMode(call.text("mode")));
  });
  on(h, "session_get_enable_trusted_devices", constant(false));
  on(h, "session_get_platform", [](Core&, const Call& call) { return Answer::of(call.flag("isRemote") ? "Windows" : "Linux"); });
}

// The screenshot each session took last, until it is saved, copied or dropped.
std::map<std::string, SimulatedPeer::Picture>& screenshots() {
  // One map for the process, created on first use and keyed by session id. A session has at most
  // one picture here, and taking another replaces it.
  static std::map<std::string, SimulatedPeer::Picture> taken;
  return taken;
}

// A path the UI names: a Windows path maps into the system tree, any other is this host's.
std::optional<std::filesystem::path> screenshotPath(const std::string& path, std::string& error) {
  // Needs a letter, a colon and a slash of either kind, so "C:\a.png" and "c:/a.png" are Windows
  // paths while "C:a.png" is not. The cast is required because isalpha is undefined for negative
  // char values.
  const bool windows = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
                       (path[2] == '\\' || path[2] == '/');
  if (!windows) return std::filesystem::path(path);
  auto host = platform::fs::toHostPath(path);
  // The error text is written in this case alone, together with the empty result, so a caller
  // tests the result first and reads the text afterwards.
  if (!host) {
    error = "Failed to save the screenshot to " + path + ": the path is not valid";
    return std::nullopt;
  }
  return *host;
}

void addRecordingCalls(Handlers& h) {
  on(h, "session_record_screen", [](Core& core, const Call& call) {
    // Recording is a stored flag and an event; session_get_is_recording reads the flag back. The
    // event gives the state as the text "true" or "false".
    core.setFor("session", peerOf(core, call), "recording", call.flag("start") ? "Y" : "N");
    core.peer().pushEvent(call.text("sessionId"),
                          Json{{"name", "record_status"}, {"start", call.flag("start") ? "true" : "false"}}.dump());
    return Answer::of(nullptr);
  });
  on(h, "session_get_is_recording",
     [](Core& core, const Call& call) { return Answer::of(core.getFor("session", peerOf(core, call), "recording") == "Y"); });
  on(h, "session_take_screenshot", [](Core& core, const Call& call) {
    const auto sid = call.text("sessionId");
    auto picture = core.peer().picture(sid, static_cast<uint64_t>(call.integer("display")));
    std::string msg;
    // The picture is moved into the map, as its pixels can be large. An empty message in the event
    // below means the screenshot was taken.
    if (picture) screenshots()[sid] = std::move(*picture);
    else msg = "Failed to take the screenshot: the session has no picture";
    core.peer().pushEvent(sid, Json{{"name", "screenshot"}, {"msg", msg}}.dump());
    return Answer::of(nullptr);
  });
  on(h, "session_handle_screenshot", [](Core& core, const Call& call) {
    const auto sid = call.text("sessionId");
    const auto action = call.text("action");
    auto it = screenshots().find(sid);
    // The action "2" drops the picture, "1" copies it and "0:" followed by a path saves it.
    // Dropping is handled before the test for a picture, so dropping twice is no error.
    if (action == "2") {
      if (it != screenshots().end()) screenshots().erase(it);
      return Answer::of("");
    }
    if (it == screenshots().end()) return Answer::of("No screenshot was taken");
    if (action == "1") {
      // What the clipboard entry receives is the size as text, such as "1920x1080", and not the
      // pixels. It is read before the erase, which ends the life of the entry.
      core.set("clipboard", "image", std::to_string(it->second.width) + "x" + std::to_string(it->second.height));
      screenshots().erase(it);
      return Answer::of("");
    }
    if (!action.starts_with("0:")) return Answer::of("Unknown screenshot action: " + action);
    std::string error;
    // Cuts off the two characters "0:", so "0:C:\shots\a.png" leaves "C:\shots\a.png". The path's
    // own colon plays no part in this.
    const auto path = screenshotPath(action.substr(2), error);
    if (!path) return Answer::of(error);
    error = writePng(*path, it->second.width, it->second.height, it->second.rgba);
    // The picture is dropped after it was written, so after a failed save the user can try another
    // path with the same picture.
    if (error.empty()) screenshots().erase(it);
    return Answer::of(error);
  });
  on(h, "session_get_audit_guid", [](Core& core, const Call& call) { return Answer::of(core.getFor("session", peerOf(core, call), "audit_guid")); });
  // The UI sends this value as "guid" while it is stored as "audit_guid", the key the getter above
  // reads.
  on(h, "session_set_audit_guid", setValue("session", "audit_guid", "guid"));
  on(h, "session_send_note", setValue("session", "last_audit_note", "note"));
  on(h, "session_get_last_audit_note",
     [](Core& core, const Call& call) { return Answer::of(core.getFor("session", peerOf(core, call), "last_audit_note")); });
}

// The side a file call names: the peer's tree for the remote side, this computer's mapped
// Windows tree for the local side (file_jobs.h).
std::optional<std::filesystem::path> sidePath(Core& core, const Call& call, std::string_view name = "path") {
  // The result is empty when the path has no place in that side's tree, so callers must test it
  // before use.
  return sideOf(core, call.flag("isRemote")).toHost(call.text(name));
}

// Job results are session events whose numbers travel as decimal text.
void jobDone(Core& core, const Call& call) {
  // The action id and file number are echoed from the call, which lets the UI match the result to
  // the job it started.
  core.peer().pushEvent(call.text("sessionId"), Json{{"name", "job_done"},
                                                     {"id", std::to_string(call.integer("actId"))},
                                                     {"file_num", std::to_string(call.integer("fileNum"))},
                                                     {"speed", "0"}}
                                                    .dump());
}

void jobError(Core& core, const Call& call, const std::string& error) {
  core.peer().pushEvent(call.text("sessionId"), Json{{"name", "job_error"},
                                                     {"id", std::to_string(call.integer("actId"))},
                                                     {"err", error},
                                                     {"file_num", std::to_string(call.integer("fileNum"))}}
                                                    .dump());
}

// For steps that report through an error code: a set code becomes a job error with the system's
// message, a clear one a finished job.
void jobResult(Core& core, const Call& call, const std::error_code& ec) {
  if (ec) jobError(core, call, ec.message());
  else jobDone(core, call);
}

// Every folder below `root` that holds nothing, each as its own listing in the side's form.
Json emptyDirs(const FileSide& side, const std::filesystem::path& root, bool showHidden) {
  Json dirs = Json::array();
  std::error_code ec;
  // The error code form keeps an unreadable folder from throwing. The first error ends the walk,
  // and what was found until then is returned. The root itself is not visited, so an empty root is
  // not listed.
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator() && dirs.size() < kMaxListing; it.increment(ec)) {
    std::error_code e2;
    if (!showHidden && it->path().filename().string().starts_with(".")) {
      // Skipping the entry alone would still walk into a hidden folder and list what lies below
      // it, so the descent is switched off as well.
      if (it->is_directory(e2)) it.disable_recursion_pending();
      continue;
    }
    // is_directory follows links, hence the separate link test: a link to an empty folder is not
    // itself one. A folder holding just hidden files is not empty here, even when hidden entries
    // are left out.
    if (it->is_directory(e2) && !it->is_symlink(e2) && std::filesystem::is_empty(it->path(), e2))
      dirs.push_back(listingOf(side, it->path(), side.fromHost(it->path()), showHidden));
  }
  return dirs;
}

// The peer's terminals are real shells on pseudo-terminals (remote_shell.h).
void addTerminalCalls(Handlers& h) {
  on(h, "session_open_terminal", [](Core& core, const Call& call) {
    // The shell gets the peer's key beside the session id, since a peer may keep its terminals
    // after the session has closed. The terminal id comes from the caller and names the shell in
    // the later calls.
    core.shells().open(call.text("sessionId"), peerOf(core, call), static_cast<int>(call.integer("terminalId")),
                       static_cast<int>(call.integer("rows")), static_cast<int>(call.integer("cols")));
    return Answer::of(nullptr);
  });
  on(h, "session_send_terminal_input", [](Core& core, const Call& call) {
    core.shells().input(call.text("sessionId"), static_cast<int>(call.integer("terminalId")), call.text("data"));
    return Answer::of(nullptr);
  });
  on(h, "session_resize_terminal", [](Core& core, const Call& call) {
    core.shells().resize(call.text("sessionId"), static_cast<int>(call.integer("terminalId")),
                         static_cast<int>(call.integer("rows")), static_cast<int>(call.integer("cols")));
    return Answer::of(nullptr);
  });
  on(h, "session_close_terminal", [](Core& core, const Call& call) {
    core.shells().close(call.text("sessionId"), static_cast<int>(call.integer("terminalId")));
    return Answer::of(nullptr);
  });
}

void addFileCalls(Handlers& h) {
  // The listing, or the failure, arrives as a session event, and the call answers null in both
  // cases.
  on(h, "session_read_remote_dir", [](Core& core, const Call& call) {
    const auto side = peerSide(core);
    const auto asked = call.text("path");
    const auto session = call.text("sessionId");
    const bool desktop = asked == "__tarnwick_desktop_v1__";
    // No path means the peer's home. The desktop marker means the folder "Desktop" below that
    // home, added on the next line. Other paths are taken as asked.
    std::string shown = asked.empty() || desktop ? side.home() : asked;
    if (desktop) shown = side.join(shown, "Desktop");
    Json list;
    // On a Windows peer "/" stands for the list of drives and is no folder, so it is handled
    // before the path is mapped.
    if (side.windows && shown == "/") {
      list = driveListing(side);
    } else {
      auto folder = side.toHost(shown);
      std::error_code ec;
      if (!folder || !std::filesystem::is_directory(*folder, ec)) {
        core.peer().pushEvent(session, Json{{"name", "job_error"}, {"id", "0"}, {"err", "Failed to read dir"}, {"file_num", "0"}}.dump());
        return Answer::of(nullptr);
      }
      // The listing carries the path as the peer would show it, while the files are read from the
      // mapped folder on this host.
      list = listingOf(side, *folder, shown, call.flag("includeHidden"));
    }
    if (desktop) list["id"] = -58;
    core.peer().pushEvent(session, Json{{"name", "file_dir"}, {"value", list.dump()}, {"is_local", "false"}}.dump());
    return Answer::of(nullptr);
  });
  on(h, "session_read_local_dir_sync", [](Core&, const Call& call) {
    const auto side = localSide();
    const auto asked = call.text("path");
    // Handled before the mapping, as for a Windows peer above, since "/" asks for the drives.
    if (asked == "/") return Answer::of(driveListing(side).dump());
    auto folder = side.toHost(asked);
    std::error_code ec;
    // This call answers directly and not by an event, so a failure has to travel as a failed
    // answer.
    if (!folder || !std::filesystem::is_directory(*folder, ec)) return Answer::fail("FILE_ERROR", "Failed to read dir");
    return Answer::of(listingOf(side, *folder, asked, call.flag("showHidden")).dump());
  });
  on(h, "session_read_local_empty_dirs_recursive_sync", [](Core&, const Call& call) {
    const auto side = localSide();
    auto folder = side.toHost(call.text("path"));
    // A path that cannot be mapped gives an empty array, the same as a tree without empty folders.
    return Answer::of((folder ? emptyDirs(side, *folder, call.flag("includeHidden")) : Json::array()).dump());
  });
  on(h, "session_read_remote_empty_dirs_recursive_sync", [](Core& core, const Call& call) {
    const auto side = peerSide(core);
    auto folder = side.toHost(call.text("path"));
    Json dirs = folder ? emptyDirs(side, *folder, call.flag("includeHidden")) : Json::array();
    core.peer().pushEvent(call.text("sessionId"),
                          Json{{"name", "empty_dirs"},
                               {"value", Json{{"path", call.text("path")}, {"empty_dirs", dirs}}.dump()},
                               {"is_local", "false"}}
                              .dump());
    return Answer::of(nullptr);
  });
  // The files below a folder that is about to be deleted, named relative to it.
  on(h, "session_read_dir_to_remove_recursive", [](Core& core, const Call& call) {
    const auto side = sideOf(core, call.flag("isRemote"));
    auto folder = side.toHost(call.text("path"));
    std::error_code ec;
    // The folder is tested up front so that a bad path becomes a job error; the walk alone would
    // end at once and look like an empty folder.
    if (!folder || !std::filesystem::is_directory(*folder, ec)) {
      jobError(core, call, "Failed to read dir");
      return Answer::of(nullptr);
    }
    Json entries = Json::array();
    for (auto it = std::filesystem::recursive_directory_iterator(*folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator() && entries.size() < kMaxListing; it.increment(ec)) {
      std::error_code e2;
      // Links are passed over first, because is_regular_file follows them and would report the
      // target as a file of this folder.
      if (it->is_symlink(e2) || !it->is_regular_file(e2)) continue;
      auto name = std::filesystem::relative(it->path(), *folder, e2).string();
      // The relative name comes with this host's slashes, and the UI expects the form it asked in:
      // below "C:\data" the file "sub/a.txt" is named "sub\a.txt".
      if (side.isWindowsPath(call.text("path"))) std::replace(name.begin(), name.end(), '/', '\\');
      entries.push_back(Json{{"entry_type", 4},
                             {"modified_time", std::chrono::duration_cast<std::chrono::seconds>(
                                                   std::filesystem::last_write_time(it->path(), e2).time_since_epoch())
                                                   .count()},
                             {"name", name},
                             {"size", static_cast<int64_t>(it->file_size(e2))}});
    }
    // The id is a number here, unlike in job_done and job_error, where it is text.
    const Json list{{"id", call.integer("actId")}, {"path", call.text("path")}, {"entries", entries}};
    core.peer().pushEvent(call.text("sessionId"), Json{{"name", "file_dir"},
                                                       {"value", list.dump()},
                                                       {"is_local", call.flag("isRemote") ? "false" : "true"}}
                                                      .dump());
    return Answer::of(nullptr);
  });
  // Missing parents are created as well. Success is judged by the error code, because
  // create_directories also returns false when the folder was there already, and that counts as
  // done.
  on(h, "session_create_dir", [](Core& core, const Call& call) {
    auto folder = sidePath(core, call);
    std::error_code ec;
    if (!folder) jobError(core, call, "Invalid path");
    else if (std::filesystem::create_directories(*folder, ec), ec) jobError(core, call, ec.message());
    else jobDone(core, call);
    return Answer::of(nullptr);
  });
  on(h, "session_remove_file", [](Core& core, const Call& call) {
    auto file = sidePath(core, call);
    std::error_code ec;
    // Folders are refused because the remove call below would also delete an empty one.
    if (!file || std::filesystem::is_directory(*file, ec)) jobError(core, call, "Not a file");
    else if (!std::filesystem::remove(*file, ec) && !ec) jobError(core, call, "No such file");
    else jobResult(core, call, ec);
    return Answer::of(nullptr);
  });
  // The folder and every empty folder below it; a folder that still holds files stays.
  on(h, "session_remove_all_empty_dirs", [](Core& core, const Call& call) {
    auto folder = sidePath(core, call);
    std::error_code ec;
    if (!folder || !std::filesystem::is_directory(*folder, ec)) {
      jobError(core, call, "Failed to read dir");
      return Answer::of(nullptr);
    }
    // The folder itself is in the list, so it goes too if nothing is left in it. The folders are
    // collected before the first removal, so the walk is not disturbed by deletions.
    std::vector<std::filesystem::path> dirs{*folder};
    for (auto it = std::filesystem::recursive_directory_iterator(*folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator() && dirs.size() < kMaxListing; it.increment(ec)) {
      std::error_code e2;
      if (it->is_directory(e2) && !it->is_symlink(e2)) dirs.push_back(it->path());
    }
    // Deepest first, so that a folder emptied by the removal of its children goes too.
    std::sort(dirs.begin(), dirs.end(), [](const auto& a, const auto& b) { return a.native().size() > b.native().size(); });
    for (const auto& dir : dirs) {
      // Errors are kept per folder and dropped, so one that cannot be removed does not stop the
      // others. The job is reported as done even when folders remain.
      std::error_code e2;
      if (std::filesystem::is_empty(dir, e2)) std::filesystem::remove(dir, e2);
    }
    jobDone(core, call);
    return Answer::of(nullptr);
  });
  on(h, "session_rename_file", [](Core& core, const Call& call) {
    const auto name = call.text("newName");
    auto from = sidePath(core, call);
    // A name within the folder, never a path that leads elsewhere.
    if (!from || name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos) {
      jobError(core, call, "Invalid name");
      return Answer::of(nullptr);
    }
    std::error_code ec;
    const auto to = from->parent_path() / name;
    // Checked beforehand because rename replaces an existing file without asking on POSIX systems.
    if (std::filesystem::exists(to, ec)) jobError(core, call, "File exists");
    else if (std::filesystem::rename(*from, to, ec), ec) jobError(core, call, ec.message());
    else jobDone(core, call);
    return Answer::of(nullptr);
  });
  // Copies between this computer and the peer run as jobs (file_jobs.h).
  on(h, "session_send_files", [](Core& core, const Call& call) {
    // This call and session_add_job pass the same arguments to send and differ just in the flag.
    core.fileJobs().send(call, true);
    return Answer::of(nullptr);
  });
  on(h, "session_add_job", [](Core& core, const Call& call) {
    core.fileJobs().send(call, false);
    return Answer::of(nullptr);
  });
  on(h, "session_resume_job", [](Core& core, const Call& call) {
    core.fileJobs().resume(call);
    return Answer::of(nullptr);
  });
  on(h, "session_cancel_job", [](Core& core, const Call& call) {
    core.fileJobs().cancel(call);
    return Answer::of(nullptr);
  });
  on(h, "session_set_confirm_override_file", [](Core& core, const Call& call) {
    core.fileJobs().confirm(call);
    return Answer::of(nullptr);
  });
  // A rule the peer accepts listens at once; the record keeps the port listened on.
  on(h, "session_add_port_forward", [](Core& core, const Call& call) {
    const auto sessionId = call.text("sessionId");
    // The checks run before the state is touched: without a session, or when the port cannot be
    // opened, the record stays as it was.
    if (!core.peer().exists(sessionId)) return Answer::fail("NO_SESSION", "no such session");
    auto port = core.forwards().open(sessionId, static_cast<int>(call.integer("localPort")), call.text("remoteHost"),
                                     static_cast<int>(call.integer("remotePort")));
    if (!port) return Answer::fail("PORT_FORWARD", port.error());
    // Indexing creates the levels that are missing and leaves a null at the end, which the next
    // line turns into an array.
    auto& forwards = core.state()["records"][peerOf(core, call)]["port_forwards"];
    if (!forwards.is_array()) forwards = Json::array();
    // The shape and order must match what startStoredForwards accepts, or the rule would be
    // skipped in the next tunnel session.
    forwards.push_back(Json::array({*port, call.text("remoteHost"), call.integer("remotePort")}));
    core.save();
    return Answer::of(nullptr);
  });
  on(h, "session_remove_port_forward", [](Core& core, const Call& call) {
    // Closing the port stops the listener; removing the rule below keeps the next tunnel session
    // from opening it again.
    core.forwards().close(static_cast<int>(call.integer("localPort")));
    auto& forwards = core.state()["records"][peerOf(core, call)]["port_forwards"];
    // The erase runs over the whole list, so several rules stored with this local port go
    // together. A peer without rules has null here and is passed over.
    if (forwards.is_array())
      for (auto it = forwards.begin(); it != forwards.end();)
        it = (*it)[0] == call.integer("localPort") ? forwards.erase(it) : it + 1;
    core.save();
    return Answer::of(nullptr);
  });
}

}  // namespace

// The groups are local to this file, so their calls reach the core's table through this function
// alone. The call names differ between the groups, so none depends on being added before another.
void addSessionHandlers(Handlers& handlers) {
  addLifeCalls(handlers);
  addLoginCalls(handlers);
  addFrameCalls(handlers);
  addSessionOptionCalls(handlers);
  addRecordingCalls(handlers);
  addFileCalls(handlers);
  addTerminalCalls(handlers);
}

}  // namespace tarnwick::standin
