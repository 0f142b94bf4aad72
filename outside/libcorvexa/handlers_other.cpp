// The connection manager, build switches, local settings, installation and single calls.
#include "outside/libcorvexa/english_texts.h"
#include "outside/libcorvexa/handler_helpers.h"
#include "outside/libcorvexa/incoming_clients.h"

#include <map>
#include <nlohmann/json.hpp>

namespace tarnwick::standin {

namespace {

// Build switches read as the built-in option of the same name set to "Y".
Handler buildSwitch(const char* name) {
  // The handler keeps the bare pointer, so the name has to outlive it, as a string literal does.
  // The option is read on each call, so a later change shows without registering again; an unset
  // option answers false.
  return [name](Core& core, const Call&) { return Answer::of(core.buildinOption(name) == "Y"); };
}

void addConnectionManagerCalls(Handlers& h) { addIncomingClientCalls(h); }

void addSwitchCalls(Handlers& h) {
  // Each name serves twice, as the call the UI makes and as the built-in option read for it, so
  // the two spellings must stay equal.
  for (auto* name : {"is_incoming_only", "is_outgoing_only", "is_custom_client", "is_disable_settings", "is_disable_account",
                     "is_disable_ab", "is_disable_group_panel", "is_disable_installation", "is_preset_password"})
    on(h, name, buildSwitch(name));
  // The versions are compared as numbers because text order would go wrong: "1.2.10" sorts before
  // "1.2.4" as text.
  on(h, "is_support_multi_ui_session",
     [](Core&, const Call& call) { return Answer::of(versionNumber(call.text("version")) >= versionNumber("1.2.4")); });
}

void addLocalCalls(Handlers& h) {
  // UI options have the section "local_ui" to themselves, so a key the UI picks cannot overwrite
  // entries of "local" such as "lang" or "kb_layout_type".
  on(h, "get_local_ui_option", [](Core& core, const Call& call) { return Answer::of(core.get("local_ui", call.text("k"))); });
  on(h, "set_local_ui_option", [](Core& core, const Call& call) {
    core.set("local_ui", call.text("k"), call.text("v"));
    return Answer::of(nullptr);
  });
  on(h, "get_local_kb_layout_type", [](Core& core, const Call&) { return Answer::of(core.get("local", "kb_layout_type")); });
  on(h, "set_local_kb_layout_type", [](Core& core, const Call& call) {
    core.set("local", "kb_layout_type", call.text("kbLayoutType"));
    return Answer::of(nullptr);
  });
  on(h, "get_double_click_time", constant(500));
  on(h, "get_next_texture_key", [](Core&, const Call&) {
    // One counter for the whole process, raised before it is answered, so the first key is 1 and
    // not 0.
    static int32_t next = 0;
    return Answer::of(++next);
  });
  // The flag picks one of two keys, so both choices are kept side by side. The setter below must
  // pick by the same rule, or a device would be saved where this call does not look.
  on(h, "get_voice_call_input_device", [](Core& core, const Call& call) {
    return Answer::of(core.get("local", call.flag("isCm") ? "cm-voice-call-input" : "voice-call-input"));
  });
  on(h, "set_voice_call_input_device", [](Core& core, const Call& call) {
    core.set("local", call.flag("isCm") ? "cm-voice-call-input" : "voice-call-input", call.text("device"));
    return Answer::of(nullptr);
  });
}

// What the installation calls answer comes from the saved state's "install" section
// ("path", "options", "show_run_without_install", and "installed" for main_is_installed); each request is logged under "installs".
void addInstallCalls(Handlers& h) {
  // A member of the section, null when it has none.
  auto section = [](Core& core, const char* member) -> const Json& {
    // Static, because the lambda returns a reference and a local null would be gone by the time
    // the caller reads it.
    static const Json none;
    // Indexing adds a null "install" when the state has none, hence the test for an object before
    // find.
    const auto& install = core.state()["install"];
    if (!install.is_object()) return none;
    auto it = install.find(member);
    return it == install.end() ? none : *it;
  };
  on(h, "install_install_options", [section](Core& core, const Call&) {
    const auto& options = section(core, "options");
    // The answer is JSON text, not an object, and the fallback holds its switches as the strings
    // "1" and "0".
    return Answer::of(options.is_object() ? options.dump()
                                          : Json{{"STARTMENUSHORTCUTS", "1"}, {"DESKTOPSHORTCUTS", "1"}, {"PRINTER", "0"}}.dump());
  });
  on(h, "install_install_path", [section](Core& core, const Call&) {
    const auto& path = section(core, "path");
    // The type test lets a missing or mistyped path take the default, where get would throw.
    return Answer::of(path.is_string() ? path.get<std::string>() : std::string("C:\\Program Files\\TarnwickTechnician"));
  });
  on(h, "install_show_run_without_install", [section](Core& core, const Call&) {
    const auto& show = section(core, "show_run_without_install");
    // Unset counts as true here, while main_is_installed below takes unset as false.
    return Answer::of(show.is_boolean() ? show.get<bool>() : true);
  });
  on(h, "main_is_installed", [section](Core& core, const Call&) {
    const auto& installed = section(core, "installed");
    return Answer::of(installed.is_boolean() && installed.get<bool>());
  });
  on(h, "install_install_me", [](Core& core, const Call& call) {
    // The request is written down and nothing more: "installed" keeps its value, so
    // main_is_installed answers as before.
    recordInstallCall(core, Json{{"call", "install_install_me"}, {"options", call.text("options")}, {"path", call.text("path")}});
    return Answer::of(nullptr);
  });
  on(h, "install_run_without_install", [](Core& core, const Call&) {
    recordInstallCall(core, Json{{"call", "install_run_without_install"}});
    return Answer::of(nullptr);
  });
}

void addSingleCalls(Handlers& h) {
  on(h, "start_global_event_stream", [](Core& core, const Call& call) {
    core.addGlobalStream(call.text("appType"), call.port);
    return Answer::of(nullptr);
  });
  // The language the user chose wins over the one the UI passes (its system locale), as the
  // core's own table lookup does.
  on(h, "translate", [](Core& core, const Call& call) {
    // With "lang" set to "de" and a locale of "en" the text is looked up for "de"; with "lang"
    // empty or "default" it is looked up for "en".
    std::string language = core.get("local", "lang");
    if (language.empty() || language == "default") language = call.text("locale");
    return Answer::of(localText(call.text("name"), language));
  });
  on(h, "query_onlines", [](Core& core, const Call& call) {
    std::string online, offline;
    // The commas at both ends make the search match whole ids: in ",12,345," the id "345" is found
    // as ",345,", while "34" is not.
    const auto known = "," + core.buildinOption("onlines") + ",";
    for (const auto& id : call.arg("ids")) {
      const auto text = id.get<std::string>();
      // The reference picks the list once, so the joining below is written a single time for both.
      auto& target = known.find("," + text + ",") != std::string::npos ? online : offline;
      target += (target.empty() ? "" : ",") + text;
    }
    // The result travels as a global event and the call itself answers null, so a caller has to
    // listen for callback_query_onlines.
    core.emitGlobal(Json{{"name", "callback_query_onlines"}, {"onlines", online}, {"offlines", offline}});
    return Answer::of(nullptr);
  });
  on(h, "option_synced", constant(true));
  on(h, "version_to_number", [](Core&, const Call& call) { return Answer::of(versionNumber(call.text("v"))); });
}

}  // namespace

void addOtherHandlers(Handlers& handlers) {
  addConnectionManagerCalls(handlers);
  addSwitchCalls(handlers);
  addLocalCalls(handlers);
  addInstallCalls(handlers);
  addSingleCalls(handlers);
}

}  // namespace tarnwick::standin
