// The connection manager, build switches, local settings, installation and single calls.
#include "outside/libcorvexa/handler_helpers.h"

#include <nlohmann/json.hpp>

namespace tarnwick::standin {

namespace {

// Build switches read as the built-in option of the same name set to "Y".
Handler buildSwitch(const char* name) {
  return [name](Core& core, const Call&) { return Answer::of(core.buildinOption(name) == "Y"); };
}

void addConnectionManagerCalls(Handlers& h) {
  on(h, "cm_get_config", [](Core& core, const Call& call) { return Answer::of(core.buildinOption("cm:" + call.text("name"))); });
  on(h, "cm_get_clients_state", constant("[]"));
  on(h, "cm_check_clients_length", [](Core&, const Call& call) {
    return Answer::of(call.integer("length") == 0 ? Json() : Json("clients not match"));
  });
  on(h, "cm_get_clients_length", constant(0));
  on(h, "cm_check_click_time", [](Core& core, const Call&) {
    core.state()["click_time"] = nowMs();
    return Answer::of(nullptr);
  });
  on(h, "cm_get_click_time", [](Core& core, const Call&) {
    const auto& t = core.state()["click_time"];
    return Answer::of(t.is_number() ? t.get<double>() : 0.0);
  });
}

void addSwitchCalls(Handlers& h) {
  for (auto* name : {"is_incoming_only", "is_outgoing_only", "is_custom_client", "is_disable_settings", "is_disable_account",
                     "is_disable_ab", "is_disable_group_panel", "is_disable_installation", "is_preset_password"})
    on(h, name, buildSwitch(name));
  on(h, "is_support_multi_ui_session",
     [](Core&, const Call& call) { return Answer::of(versionNumber(call.text("version")) >= versionNumber("1.2.4")); });
}

void addLocalCalls(Handlers& h) {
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
    static int32_t next = 0;
    return Answer::of(++next);
  });
  on(h, "get_voice_call_input_device", [](Core& core, const Call& call) {
    return Answer::of(core.get("local", call.flag("isCm") ? "cm-voice-call-input" : "voice-call-input"));
  });
  on(h, "set_voice_call_input_device", [](Core& core, const Call& call) {
    core.set("local", call.flag("isCm") ? "cm-voice-call-input" : "voice-call-input", call.text("device"));
    return Answer::of(nullptr);
  });
}

void addInstallCalls(Handlers& h) {
  on(h, "install_install_options",
     constant(Json{{"STARTMENUSHORTCUTS", "1"}, {"DESKTOPSHORTCUTS", "1"}, {"PRINTER", "0"}}.dump()));
  on(h, "install_install_path", constant("C:\\Program Files\\TarnwickTechnician"));
  on(h, "install_show_run_without_install", constant(true));
}

void addSingleCalls(Handlers& h) {
  on(h, "start_global_event_stream", [](Core& core, const Call& call) {
    core.addGlobalStream(call.text("appType"), call.port);
    return Answer::of(nullptr);
  });
  on(h, "translate", [](Core&, const Call& call) { return Answer::of(call.text("name")); });
  on(h, "query_onlines", [](Core& core, const Call& call) {
    std::string online, offline;
    const auto known = "," + core.buildinOption("onlines") + ",";
    for (const auto& id : call.arg("ids")) {
      const auto text = id.get<std::string>();
      auto& target = known.find("," + text + ",") != std::string::npos ? online : offline;
      target += (target.empty() ? "" : ",") + text;
    }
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
