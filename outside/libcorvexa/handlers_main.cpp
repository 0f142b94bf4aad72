// Options, environment, common queries, identity, status and the system integration calls.
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "outside/libcorvexa/english_texts.h"
#include "outside/libcorvexa/file_jobs.h"
#include "outside/libcorvexa/handler_helpers.h"
#include "outside/libcorvexa/incoming_clients.h"

namespace tarnwick::standin {

// Answers the UI's calls about options, this computer's identity and platform status, largely from
// named stores in the core's saved state. addMainHandlers fills the handler table through three
// groups of registrations, whose handlers read and write those stores. The "common" calls branch
// on their key: setCommon starts, cancels or forgets a download and commonAnswer reports its
// progress, both steered by the saved "downloader" script and sharing the "downloads" record.
// Progress therefore needs an id which that record still holds. Downloads, updates, printer
// installs and the update check deliver their outcome as a global event, while the call itself
// answers null.
int64_t versionNumber(const std::string& version) {
  int64_t result = 0;
  size_t pos = 0;
  // Four parts are read whatever the text holds, which keeps versions of different length
  // comparable: "1.2.4" gives 1, 2, 4, 0 and so 1002004000.
  for (int part = 0; part < 4; ++part) {
    int64_t n = 0;
    while (pos < version.size() && std::isdigit(static_cast<unsigned char>(version[pos]))) n = n * 10 + (version[pos++] - '0');
    // Each part takes three decimal digits, so "2.10" (2010000000) sorts above "2.9" (2009000000).
    // The remainder keeps a part from spilling into the one before it; a part of 1000 counts as 0.
    result = result * 1000 + (n % 1000);
    // Only a dot is stepped over. At any other character the position stays put and the remaining
    // parts read as 0, so "1.4-beta" equals "1.4".
    if (pos < version.size() && version[pos] == '.') ++pos;
  }
  return result;
}

void recordInstallCall(Core& core, Json record) {
  auto& log = core.state()["installs"];
  // A missing or malformed log starts again as an empty list, because push_back needs an array or
  // null.
  if (!log.is_array()) log = Json::array();
  log.push_back(std::move(record));
  // The log is changed in place through state(), so it has to be saved here explicitly.
  core.save();
}

// Each binding is an object with the action, one key name and the list of modifiers held with it.
// "primary" is a symbolic modifier, left to the reader of the list to map to a real key.
Json defaultKeyboardShortcuts() {
  auto binding = [](const char* action, const char* key, std::initializer_list<const char*> mods) {
    Json m = Json::array();
    for (const char* mod : mods) m.push_back(mod);
    return Json{{"action", action}, {"key", key}, {"mods", std::move(m)}};
  };
  return Json::array({
      binding("switch_display_next", "arrow_right", {"primary", "alt"}),
      binding("switch_display_prev", "arrow_left", {"primary", "alt"}),
      binding("switch_display_all", "a", {"primary", "alt", "shift"}),
      binding("send_ctrl_alt_del", "delete", {"primary", "alt", "shift"}),
      binding("reset_canvas", "r", {"primary", "alt", "shift"}),
      binding("toggle_fullscreen", "enter", {"primary", "alt"}),
      binding("toggle_toolbar", "t", {"primary", "alt", "shift"}),
      binding("close_tab", "w", {"primary", "alt"}),
      binding("switch_tab_next", "page_down", {"primary", "alt"}),
      binding("switch_tab_prev", "page_up", {"primary", "alt"}),
      binding("toggle_view_only", "v", {"primary", "alt", "shift"}),
      binding("toggle_chat", "c", {"primary", "alt", "shift"}),
  });
}

namespace {

// The handler keeps the bare pointer to the store's name, not a copy, so the name must outlive the
// handler table; the callers here pass string literals.
Handler getFrom(const char* store) {
  return [store](Core& core, const Call& call) { return Answer::of(core.get(store, call.text("key"))); };
}

// The writing counterpart of getFrom, with the same rule for the store's name. Registering both
// with one store name is what makes a set visible to the matching get.
Handler setIn(const char* store) {
  return [store](Core& core, const Call& call) {
    core.set(store, call.text("key"), call.text("value"));
    return Answer::of(nullptr);
  };
}

// The downloader's script in the saved state ("downloader"), as tests and the demo write it:
//   "verified": the answer of "verified-download-url-" + any release address
//   "start":    the members of the download-new-version event (default: the new id)
//   "progress": the answers of "download-data-" + id in turn, the last one repeating
//               (texts as they are, anything else as JSON text)
//   "cancel":   "keep" leaves a cancelled download known; by default it is forgotten
//   "update":   the members of the update-me event
// Without a script the stand-in refuses to download anything.
// A member of the script, null when it has none.
const Json& downloaderScript(Core& core, const char* member) {
  // A shared null stands for a missing script as well as a missing member, so callers can test the
  // type without a separate check. The result is a reference, usually into the saved state, and
  // must not be kept across a change to the script.
  static const Json none;
  const auto& script = core.state()["downloader"];
  if (!script.is_object()) return none;
  auto it = script.find(member);
  return it == script.end() ? none : *it;
}

Json& downloads(Core& core) {
  auto& known = core.state()["downloads"];
  // Anything but an object is replaced, so callers can index, search and erase by id without
  // checking the type.
  if (!known.is_object()) known = Json::object();
  return known;
}

// Each successful poll moves one step along the script's "progress" list, with the position kept
// in the download's own record; two downloads thus advance independently through the same list.
std::string downloadData(Core& core, const std::string& id) {
  auto& known = downloads(core);
  // The id is checked before the script, so a download that was removed, or cancelled without
  // "keep", reports this error even when progress answers exist.
  if (!known.contains(id) || !known[id].is_object()) return "error:Downloader not found";
  const auto& progress = downloaderScript(core, "progress");
  // An empty list must leave here too, since the index below is limited to size() - 1, which would
  // wrap round for a size of 0.
  if (!progress.is_array() || progress.empty())
    return Json{{"total_size", nullptr}, {"downloaded_size", 0}, {"finished", false}, {"error", "Downloads are not available in the stand-in core"}}
        .dump();
  auto& download = known[id];
  const int64_t polls = download.value("polls", int64_t(0));
  download["polls"] = polls + 1;
  // With three answers, polls 0, 1, 2 and 3 pick entries 0, 1, 2 and 2: the last answer repeats
  // for as long as the UI keeps asking.
  const auto& answer = progress[std::min<size_t>(static_cast<size_t>(polls), progress.size() - 1)];
  return answer.is_string() ? answer.get<std::string>() : answer.dump();
}

// Keys with computed answers are tried first; any other key falls through to the "common" store
// that setCommon writes. Storing a value under a computed key such as "transfer-job-id" therefore
// does not change its answer.
std::string commonAnswer(Core& core, const std::string& key) {
  static int64_t transferJobId = 0;
  // Both keys look at the same stored password and reveal just whether it is non-empty.
  if (key == "permanent-password-set" || key == "local-permanent-password-set")
    return core.get("identity", "permanent_password").empty() ? "false" : "true";
  // Asking consumes a number: the first call answers "1", the next "2". The counter lives as long
  // as the process and is not part of the saved state.
  if (key == "transfer-job-id") return std::to_string(++transferJobId);
  // The printer is installed only when a test or the demo stored "true" for it.
  if (key == "is-support-printer-driver" || key == "is-printer-installed") {
    const auto stored = core.get("common", key);
    return stored.empty() ? "false" : stored;
  }
  // 14 is the length of "download-data-"; what follows it is the id that setCommon handed out.
  if (key.starts_with("download-data-")) return downloadData(core, key.substr(14));
  if (key.starts_with("verified-download-url-")) {
    // The release address after the prefix is not looked at, so one scripted answer serves every
    // address.
    const auto& verified = downloaderScript(core, "verified");
    return verified.is_string() ? verified.get<std::string>() : "error:Downloads are not available in the stand-in core";
  }
  return core.get("common", key);
}

// The event of a download or an update: the script's members when it has them.
Json scriptedEvent(Core& core, const char* name, const char* member, Json fallback) {
  const auto& scripted = downloaderScript(core, member);
  // The script's object replaces the fallback as a whole and is not merged with it: a "start"
  // script without an "id" yields an event without one.
  Json event = scripted.is_object() ? scripted : fallback;
  // Set last, so a "name" in the script cannot turn the event into another kind.
  event["name"] = name;
  return event;
}

// Some keys are commands with side effects, the rest plain values to store. The value's meaning
// follows the key: an address for "download-new-version", a download id for the cancel and remove
// commands.
void setCommon(Core& core, const std::string& key, const std::string& value) {
  static int64_t nextDownload = 0;
  if (key == "download-new-version") {
    const auto id = std::to_string(++nextDownload);
    // The record is made before the event goes out, so a poll prompted by the event finds it. It
    // is filed under the counter's id even when the script's event names a different one.
    downloads(core)[id] = Json{{"url", value}, {"polls", 0}};
    core.emitGlobal(scriptedEvent(core, "download-new-version", "start", Json{{"id", id}}));
  } else if (key == "cancel-downloader") {
    // A script without "cancel" gives null, which differs from "keep", so the download is
    // forgotten. Erasing an unknown id does nothing.
    if (downloaderScript(core, "cancel") != "keep") downloads(core).erase(value);
  } else if (key == "remove-downloader") {
    downloads(core).erase(value);
  } else if (key == "update-me") {
    recordInstallCall(core, Json{{"call", "update-me"}, {"value", value}});
    core.emitGlobal(scriptedEvent(core, "update-me", "update", Json{{"error", "Updates are not available in the stand-in core"}}));
  } else if (key == "install-printer") {
    core.emitGlobal(Json{{"name", "install-printer-res"}, {"success", false}, {"msg", "not available"}});
  } else {
    core.set("common", key, value);
  }
}

std::string identity(Core& core, const char* key, size_t length, const char* alphabet) {
  auto value = core.get("identity", key);
  // An empty stored value counts as missing. The generated one is stored at once, so later calls
  // give the same identity.
  if (value.empty()) {
    value = randomText(length, alphabet);
    core.set("identity", key, value);
  }
  return value;
}

void addOptionCalls(Handlers& h) {
  on(h, "main_get_option", getFrom("options"));
  on(h, "main_get_option_sync", getFrom("options"));
  on(h, "main_set_option", setIn("options"));
  on(h, "main_get_options", [](Core& core, const Call&) { return Answer::of(core.state()["options"].dump()); });
  on(h, "main_get_local_option", getFrom("local"));
  on(h, "main_set_local_option", setIn("local"));
  on(h, "main_get_user_default_option", getFrom("user_default"));
  on(h, "main_set_user_default_option", setIn("user_default"));
  on(h, "main_get_buildin_option", [](Core& core, const Call& call) { return Answer::of(core.buildinOption(call.text("key"))); });
  // A fixed option is marked by a build-in option of its own, named "fixed:" plus the key; only
  // the exact value "Y" counts.
  on(h, "main_is_option_fixed",
     [](Core& core, const Call& call) { return Answer::of(core.buildinOption("fixed:" + call.text("key")) == "Y"); });
  on(h, "main_get_env", [](Core& core, const Call& call) {
    const auto key = call.text("key");
    // Presence decides here, not content: a variable stored as empty through main_set_env still
    // hides the process's own variable of that name.
    if (core.state()["env"].contains(key)) return Answer::of(core.get("env", key));
    const char* value = std::getenv(key.c_str());
    return Answer::of(value ? value : "");
  });
  on(h, "main_set_env", setIn("env"));
  on(h, "main_get_common", [](Core& core, const Call& call) { return Answer::of(commonAnswer(core, call.text("key"))); });
  on(h, "main_get_common_sync", [](Core& core, const Call& call) { return Answer::of(commonAnswer(core, call.text("key"))); });
  on(h, "main_set_common", [](Core& core, const Call& call) {
    setCommon(core, call.text("key"), call.text("value"));
    return Answer::of(nullptr);
  });
}

void addIdentityCalls(Handlers& h) {
  // This computer's user's home, in the mapped Windows tree (the folder the core was given
  // with main_set_home_dir is its own data folder).
  on(h, "main_get_home_dir", [](Core&, const Call&) { return Answer::of(localSide().home()); });
  on(h, "main_set_home_dir", [](Core& core, const Call& call) {
    core.set("identity", "home", call.text("home"));
    return Answer::of(nullptr);
  });
  on(h, "main_device_id", [](Core& core, const Call& call) {
    core.set("identity", "device_id", call.text("id"));
    return Answer::of(nullptr);
  });
  on(h, "main_device_name", [](Core& core, const Call& call) {
    core.set("identity", "device_name", call.text("name"));
    return Answer::of(nullptr);
  });
  on(h, "main_init", [](Core& core, const Call& call) {
    core.set("identity", "app_dir", call.text("appDir"));
    return Answer::of(nullptr);
  });
  on(h, "main_get_app_name", [](Core& core, const Call&) { return Answer::of(core.appName()); });
  on(h, "main_get_app_name_sync", [](Core& core, const Call&) { return Answer::of(core.appName()); });
  on(h, "main_get_version", constant("1.4.0"));
  on(h, "main_get_build_date", constant("2026-12-01 00:00"));
  on(h, "main_get_langs", constant(Json::array({Json::array({"en", "English"}), Json::array({"de", "Deutsch"}),
                                                Json::array({"fr", "Français"}),
                                                Json::array({kTestLanguage, "\u27e6\u0162\u00e9\u0161\u0163 \u013b\u00e0\u00f1\u011d\u00fb\u00e0\u011d\u00e9\u00b7\u00b7\u00b7\u00b7\u27e7"})})
                                       .dump()));
  // Windows other than the main one follow the theme and the language through events.
  on(h, "main_change_theme", [](Core& core, const Call& call) {
    core.emitGlobal(Json{{"name", "theme"}, {"dark", call.text("dark")}}, "");
    return Answer::of(nullptr);
  });
  on(h, "main_change_language", [](Core& core, const Call& call) {
    core.emitGlobal(Json{{"name", "language"}, {"lang", call.text("lang")}}, "");
    return Answer::of(nullptr);
  });
  // A saved identity "uri_prefix" stands in for another project's build (the demo's classic viewer).
  on(h, "main_uri_prefix_sync", [](Core& core, const Call&) {
    const auto prefix = core.get("identity", "uri_prefix");
    return Answer::of(prefix.empty() ? std::string("tarnwicktechnician://") : prefix);
  });
  on(h, "main_get_my_id", [](Core& core, const Call&) { return Answer::of(identity(core, "id", 9, "0123456789")); });
  on(h, "main_get_uuid", [](Core& core, const Call&) { return Answer::of(identity(core, "uuid", 32, "0123456789abcdef")); });
  on(h, "main_get_fingerprint", [](Core& core, const Call&) {
    return Answer::of(identity(core, "fingerprint", 32, "0123456789abcdef"));
  });
  on(h, "main_get_license", constant("Stand-in core for development and tests."));
}

void addStatusCalls(Handlers& h) {
  on(h, "main_get_connect_status", [](Core& core, const Call&) {
    return Answer::of(Json{{"status_num", 1}, {"video_conn_count", incomingVideoConnections(core)}}.dump());
  });
  on(h, "main_get_displays", constant(Json::array({Json{{"x", 0}, {"y", 0}, {"w", 1920}, {"h", 1080}}}).dump()));
  on(h, "main_get_main_display", constant(Json{{"w", 1920}, {"h", 1080}}.dump()));
  on(h, "main_handle_wayland_screencast_restore_token", [](Core& core, const Call& call) {
    // "clear" empties the token and answers with an empty text, "get" reads it, and any other
    // value does neither.
    if (call.text("value") == "clear") core.set("local", "wayland-restore-token", "");
    return Answer::of(call.text("value") == "get" ? core.get("local", "wayland-restore-token") : "");
  });
  on(h, "main_get_input_source", [](Core& core, const Call&) {
    auto source = core.get("local", "input-source");
    // The default must remain one of the names that main_supported_input_source lists.
    return Answer::of(source.empty() ? "Input source 1" : source);
  });
  on(h, "main_set_input_source", [](Core& core, const Call& call) {
    core.set("local", "input-source", call.text("value"));
    return Answer::of(nullptr);
  });
  on(h, "main_supported_input_source",
     constant(Json::array({Json::array({"Input source 1", "input_source_1_tip"}), Json::array({"Input source 2", "input_source_2_tip"})})
                  .dump()));
  on(h, "main_supported_hwdecodings", constant(Json{{"h264", false}, {"h265", false}}.dump()));
  on(h, "main_get_use_texture_render", [](Core& core, const Call&) { return Answer::of(core.get("local", "use-texture-render") == "Y"); });
  on(h, "main_audio_support_loopback", constant(true));
  on(h, "main_get_sound_inputs", constant(Json::array({"Microphone (stand-in)"})));
  on(h, "main_video_save_directory", [](Core& core, const Call& call) {
    return Answer::of((core.folder() / (call.flag("root") ? "recordings-root" : "recordings")).string());
  });
  on(h, "main_get_printer_names", [](Core& core, const Call&) {
    // The build-in option wins over the environment variable, and "[]" stands for no printers. The
    // text is passed on unparsed, so whoever sets it must supply the list in its JSON form.
    auto names = core.buildinOption("standin-printers");
    if (names.empty())
      if (const char* v = std::getenv("CORVEXA_STANDIN_PRINTERS"); v && *v) names = v;
    return Answer::of(names.empty() ? std::string("[]") : names);
  });
  on(h, "main_hide_dock", constant(true));
  on(h, "main_clip_cursor", [](Core&, const Call& call) { return Answer::of(call.flag("enable")); });
  on(h, "main_set_cursor_position", constant(true));
  on(h, "main_supported_privacy_mode_impls", constant("[]"));
  on(h, "main_default_privacy_mode_impl", constant("privacy_mode_impl_mag"));
  on(h, "main_get_default_keyboard_shortcuts", constant(defaultKeyboardShortcuts().dump()));
  on(h, "main_get_proxy_status", [](Core& core, const Call&) {
    const auto& socks = core.state()["socks"];
    // A proxy counts as set when the first entry, its address, is a non-empty text. Saving an
    // empty address thus turns the status off even if a user name remains.
    return Answer::of(socks.is_array() && !socks.empty() && socks[0].is_string() && !socks[0].get<std::string>().empty());
  });
  on(h, "main_get_socks", [](Core& core, const Call&) {
    const auto& socks = core.state()["socks"];
    return Answer::of(socks.is_array() ? socks : Json::array());
  });
  on(h, "main_set_socks", [](Core& core, const Call& call) {
    // The order is fixed: address, user name, password. main_get_proxy_status relies on the
    // address being first, and main_get_socks returns the list as it is.
    core.state()["socks"] = Json::array({call.text("proxy"), call.text("username"), call.text("password")});
    core.save();
    return Answer::of(nullptr);
  });
  // The remote side's last mouse use on this computer: only a simulated peer's input
  // (corvexa_standin_cm_remote_input) sets it; checking it changes nothing.
  on(h, "main_check_mouse_time", recordOnly());
  on(h, "main_get_mouse_time", [](Core& core, const Call&) {
    const auto& t = core.state()["mouse_time"];
    // A missing or non-numeric time reads as 0.0, meaning no remote mouse use so far.
    return Answer::of(t.is_number() ? t.get<double>() : 0.0);
  });
  on(h, "main_is_can_screen_recording", constant(true));
  on(h, "main_is_process_trusted", constant(true));
  on(h, "main_is_can_input_monitoring", constant(true));
  on(h, "main_is_share_rdp", [](Core& core, const Call&) { return Answer::of(core.get("options", "share-rdp") == "Y"); });
  on(h, "main_set_share_rdp", [](Core& core, const Call& call) {
    core.set("options", "share-rdp", call.flag("enable") ? "Y" : "N");
    return Answer::of(nullptr);
  });
  // The update check reports the release the downloader's script names, if any.
  on(h, "main_get_software_update_url", [](Core& core, const Call&) {
    // "release" is one more member of the downloader's script, the address of a newer release. The
    // event is sent even without it, with an empty address, so the UI learns that the check has
    // ended.
    const auto& release = downloaderScript(core, "release");
    core.emitGlobal(Json{{"name", "check_software_update_finish"}, {"url", release.is_string() ? release : Json("")}});
    return Answer::of(nullptr);
  });
  // The newer release's version is the last part of its address, as a release page names it.
  on(h, "main_get_new_version", [](Core& core, const Call&) {
    const auto& release = downloaderScript(core, "release");
    if (!release.is_string()) return Answer::of("");
    const auto url = release.get<std::string>();
    // An address ending in "/tag/1.4.1" gives "1.4.1". Without any slash find_last_of returns
    // npos, and adding 1 wraps to 0, so the whole text is the version.
    return Answer::of(url.substr(url.find_last_of('/') + 1));
  });
}

}  // namespace

// The three groups register different names, so their order does not matter.
void addMainHandlers(Handlers& handlers) {
  addOptionCalls(handlers);
  addIdentityCalls(handlers);
  addStatusCalls(handlers);
}

}  // namespace tarnwick::standin
