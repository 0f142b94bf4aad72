// Peers, peer options, address-book caches and this computer's security.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "outside/libcorvexa/handler_helpers.h"

namespace tarnwick::standin {

namespace {

// A one-time password of the length the options choose (6 unless 8 or 10 is set), of digits
// only when numeric one-time passwords are allowed.
std::string newTemporaryPassword(const Core& core) {
  const auto chosen = core.get("options", "temporary-password-length");
  // The option is compared as text, so "8" gives 8 characters while "08", "7" or an unset option
  // gives 6.
  const std::size_t length = chosen == "8" ? 8 : chosen == "10" ? 10 : 6;
  const bool numeric = core.get("options", "allow-numeric-one-time-password") == "Y";
  // The mixed alphabet leaves out l, o, 0 and 1, which are easily misread when a password is
  // passed on by voice or by hand.
  return randomText(length, numeric ? "0123456789" : "abcdefghijkmnpqrstuvwxyz23456789");
}

// Looks through "recent" before "lan", so a peer in both is described by its recent record. An
// unknown id still yields an object holding that id, which spares callers a null check. The result
// is a copy: changing it does not change the state.
Json findPeer(Core& core, const std::string& id) {
  for (const auto* list : {"recent", "lan"})
    for (const auto& peer : core.state()[list])
      if (peer.value("id", "") == id) return peer;
  return Json{{"id", id}};
}

Json favPeers(Core& core) {
  Json peers = Json::array();
  // The order of the favourites is kept, and one without a record appears as a bare id. The
  // entries must be strings, as get throws on another type.
  for (const auto& id : core.state()["favs"]) peers.push_back(findPeer(core, id.get<std::string>()));
  return peers;
}

// The peer list goes into the event as JSON text inside JSON, so a listener parses twice. Beside
// it "ids" holds the same ids in the same order, for example "a,b" for two peers.
void emitPeers(Core& core, const char* event, const Json& peers) {
  std::string ids;
  for (const auto& p : peers) ids += (ids.empty() ? "" : ",") + p.value("id", std::string());
  core.emitGlobal(Json{{"name", event}, {"peers", peers.dump()}, {"ids", ids}});
}

// Erasing returns the iterator after the removed record, so the loop steps forward by hand only
// when it keeps one. It runs to the end, which removes duplicates of the id as well. A list that
// is still null has nothing to walk.
void removeById(Json& list, const std::string& id) {
  for (auto it = list.begin(); it != list.end();)
    it = it->value("id", "") == id ? list.erase(it) : it + 1;
}

void addPeerListCalls(Handlers& h) {
  on(h, "main_load_recent_peers", [](Core& core, const Call&) {
    emitPeers(core, "load_recent_peers", core.state()["recent"]);
    return Answer::of(nullptr);
  });
  on(h, "main_load_fav_peers", [](Core& core, const Call&) {
    emitPeers(core, "load_fav_peers", favPeers(core));
    return Answer::of(nullptr);
  });
  on(h, "main_load_lan_peers", [](Core& core, const Call&) {
    emitPeers(core, "load_lan_peers", core.state()["lan"]);
    return Answer::of(nullptr);
  });
  // Nothing is searched for here: the stored "lan" list is sent again under the same event as
  // main_load_lan_peers, so a listener needs no second case.
  on(h, "main_discover", [](Core& core, const Call&) {
    emitPeers(core, "load_lan_peers", core.state()["lan"]);
    return Answer::of(nullptr);
  });
  on(h, "main_remove_discovered", [](Core& core, const Call& call) {
    removeById(core.state()["lan"], call.text("id"));
    core.save();
    return Answer::of(nullptr);
  });
  on(h, "main_remove_peer", [](Core& core, const Call& call) {
    removeById(core.state()["recent"], call.text("id"));
    core.save();
    return Answer::of(nullptr);
  });
  on(h, "main_get_fav", [](Core& core, const Call&) { return Answer::of(core.state()["favs"]); });
  on(h, "main_store_fav", [](Core& core, const Call& call) {
    // The list replaces the old one as it comes. favPeers reads it later and expects an array of
    // id strings.
    core.state()["favs"] = call.arg("favs");
    core.save();
    return Answer::of(nullptr);
  });
  on(h, "main_get_last_remote_id", [](Core& core, const Call&) { return Answer::of(core.get("identity", "last_remote_id")); });
  on(h, "main_get_new_stored_peers", [](Core& core, const Call&) {
    // The exchange hands out the ids and leaves an empty array behind, so an id is reported once.
    // recordRecent in the session calls fills the list when a peer is first met.
    auto ids = std::exchange(core.state()["new_stored"], Json::array());
    core.save();
    return Answer::of(ids.dump());
  });
  on(h, "main_load_recent_peers_for_ab", [](Core& core, const Call& call) {
    // Parsing without exceptions turns bad text into a discarded value, which is not an array and
    // therefore means no filter, like an empty array. With ["a"] the answer holds just the recent
    // peers whose id is "a".
    auto filter = Json::parse(call.text("filter"), nullptr, false);
    Json peers = Json::array();
    for (const auto& peer : core.state()["recent"]) {
      const bool wanted = !filter.is_array() || filter.empty() ||
                          std::find(filter.begin(), filter.end(), Json(peer.value("id", ""))) != filter.end();
      if (wanted) peers.push_back(peer);
    }
    // No match is answered with empty text and not with "[]".
    return Answer::of(peers.empty() ? std::string() : peers.dump());
  });
  on(h, "main_peer_exists", [](Core& core, const Call& call) {
    const auto id = call.text("id");
    const auto& recent = core.state()["recent"];
    return Answer::of(std::any_of(recent.begin(), recent.end(), [&](const Json& p) { return p.value("id", "") == id; }));
  });
}

void addPeerOptionCalls(Handlers& h) {
  // A peer's alias is one value: a record of the peer lists that names its alias answers for
  // the option until the option is written, as the lists show that alias.
  auto getPeer = [](Core& core, const Call& call) {
    const std::string id = call.text("id"), key = call.text("key");
    // Once the option is written, even as empty text, it wins over the record, so a cleared alias
    // does not come back from the lists.
    if (key == "alias" && !core.hasFor("peer", id, key)) {
      const Json peer = findPeer(core, id);
      const auto alias = peer.find("alias");
      return Answer::of(alias != peer.end() && alias->is_string() ? alias->get<std::string>() : std::string());
    }
    return Answer::of(core.getFor("peer", id, key));
  };
  on(h, "main_get_peer_option", getPeer);
  on(h, "main_get_peer_option_sync", getPeer);
  on(h, "main_set_peer_option", [](Core& core, const Call& call) {
    core.setFor("peer", call.text("id"), call.text("key"), call.text("value"));
    return Answer::of(nullptr);
  });
  // The same write as main_set_peer_option; the difference is the answer, true in place of null.
  on(h, "main_set_peer_option_sync", [](Core& core, const Call& call) {
    core.setFor("peer", call.text("id"), call.text("key"), call.text("value"));
    return Answer::of(true);
  });
  on(h, "main_set_peer_alias", [](Core& core, const Call& call) {
    const auto id = call.text("id");
    // The alias is written in two places: the option, which main_get_peer_option reads first, and
    // the recent record, which emitPeers sends to the UI. Dropping either write would make the two
    // views disagree.
    core.setFor("peer", id, "alias", call.text("alias"));
    for (auto& peer : core.state()["recent"])
      if (peer.value("id", "") == id) peer["alias"] = call.text("alias");
    core.save();
    return Answer::of(nullptr);
  });
  on(h, "main_get_peer_ui_option_sync", [](Core& core, const Call& call) {
    return Answer::of(core.getFor("peer_ui", call.text("id"), call.text("k")));
  });
  on(h, "main_set_peer_ui_option_sync", [](Core& core, const Call& call) {
    core.setFor("peer_ui", call.text("id"), call.text("k"), call.text("v"));
    return Answer::of(nullptr);
  });
  on(h, "main_get_peer_sync", [](Core& core, const Call& call) {
    // Records are stored under the normalised key, so the id must pass through peerKey before the
    // lookups below.
    const auto id = Core::peerKey(call.text("id"));
    auto peer = findPeer(core, id);
    const auto& records = core.state()["records"];
    // Without a record the rules are an empty array. The contains tests come first because records
    // is const here and indexing it by a missing key is not allowed.
    Json forwards = records.contains(id) && records[id].contains("port_forwards") ? records[id]["port_forwards"] : Json::array();
    return Answer::of(Json{{"info", {{"username", peer.value("username", "")}, {"hostname", peer.value("hostname", "")},
                                     {"platform", peer.value("platform", "")}}},
                           {"port_forwards", forwards}}
                          .dump());
  });
  on(h, "main_peer_has_password", [](Core& core, const Call& call) {
    return Answer::of(!core.getFor("peer", call.text("id"), "password").empty());
  });
  on(h, "main_forget_password", [](Core& core, const Call& call) {
    // Forgetting stores empty text, and main_peer_has_password tests for emptiness, so a peer that
    // never had a password and one whose password was forgotten look alike.
    core.setFor("peer", call.text("id"), "password", "");
    return Answer::of(nullptr);
  });
}

void addCacheCalls(Handlers& h) {
  // One row per cache gives its three call names and the key it lives under, so both caches share
  // the same code. A further cache needs just another row.
  for (auto [save, load, clear, key] : {std::tuple{"main_save_ab", "main_load_ab", "main_clear_ab", "ab"},
                                        std::tuple{"main_save_group", "main_load_group", "main_clear_group", "group"}}) {
    std::string k = key;
    on(h, save, [k](Core& core, const Call& call) {
      // The UI's JSON is kept as plain text without parsing it, and the load call gives back that
      // same text, or empty text when nothing is cached.
      core.state()["caches"][k] = call.text("json");
      core.save();
      return Answer::of(nullptr);
    });
    on(h, load, [k](Core& core, const Call&) {
      const auto& caches = core.state()["caches"];
      return Answer::of(caches.contains(k) ? caches[k].get<std::string>() : std::string());
    });
    on(h, clear, [k](Core& core, const Call&) {
      core.state()["caches"].erase(k);
      core.save();
      return Answer::of(nullptr);
    });
  }
}

void addSecurityCalls(Handlers& h) {
  on(h, "main_has_valid_2fa_sync", [](Core& core, const Call&) { return Answer::of(!core.get("options", "2fa").empty()); });
  on(h, "main_generate2fa", [](Core& core, const Call&) {
    // The alphabet is that of Base32, the form an otpauth text carries its secret in.
    const auto secret = randomText(32, "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567");
    // The secret waits here and the option "2fa" is untouched until main_verify2fa accepts a code,
    // so an abandoned enrolment changes nothing. Generating again replaces the waiting secret.
    core.state()["pending_2fa"] = secret;
    return Answer::of("otpauth://totp/Tarnwick:" + core.get("identity", "id") + "?secret=" + secret + "&issuer=Tarnwick");
  });
  // The stand-in takes one code as right for the last enrolment text: the built-in option
  // "standin-2fa-code", "123456" while that is unset.
  on(h, "main_verify2fa", [](Core& core, const Call& call) {
    const auto& pending = core.state()["pending_2fa"];
    auto code = core.buildinOption("standin-2fa-code");
    if (code.empty()) code = "123456";
    // Without a waiting enrolment even the right code answers false. That also holds for a second
    // try after a success, since the success removes the secret.
    if (!pending.is_string() || call.text("code") != code) return Answer::of(false);
    // The secret has to be copied before the erase below, because pending is a reference into the
    // state and dangles after it.
    core.set("options", "2fa", pending.get<std::string>());
    core.state().erase("pending_2fa");
    return Answer::of(true);
  });
  on(h, "main_has_valid_bot_sync", [](Core& core, const Call&) { return Answer::of(!core.get("options", "bot").empty()); });
  on(h, "main_verify_bot", [](Core& core, const Call& call) {
    // Here an empty answer means accepted and other text names the error. The test asks just for a
    // colon, so "1:x" is stored and "abc" is turned down.
    if (call.text("token").find(':') == std::string::npos) return Answer::of("invalid_bot_token");
    core.set("options", "bot", call.text("token"));
    return Answer::of("");
  });
  on(h, "main_get_trusted_devices", [](Core& core, const Call&) {
    const auto& devices = core.state()["trusted_devices"];
    return Answer::of(devices.empty() ? std::string() : devices.dump());
  });
  on(h, "main_remove_trusted_devices", [](Core& core, const Call& call) {
    // Text that does not parse to an array removes no device; it does not throw.
    auto hwids = Json::parse(call.text("json"), nullptr, false);
    auto& devices = core.state()["trusted_devices"];
    if (hwids.is_array())
      for (auto it = devices.begin(); it != devices.end();)
        it = std::find(hwids.begin(), hwids.end(), (*it)["hwid"]) != hwids.end() ? devices.erase(it) : it + 1;
    core.save();
    return Answer::of(nullptr);
  });
  on(h, "main_clear_trusted_devices", [](Core& core, const Call&) {
    core.state()["trusted_devices"] = Json::array();
    core.save();
    return Answer::of(nullptr);
  });
  on(h, "main_get_unlock_pin", [](Core& core, const Call&) { return Answer::of(core.get("identity", "unlock_pin")); });
  on(h, "main_set_unlock_pin", [](Core& core, const Call& call) {
    core.set("identity", "unlock_pin", call.text("pin"));
    return Answer::of("");
  });
  on(h, "main_max_encrypt_len", constant(128));
  on(h, "main_set_permanent_password_with_result", [](Core& core, const Call& call) {
    core.set("identity", "permanent_password", call.text("password"));
    return Answer::of(true);
  });
  on(h, "main_get_temporary_password", [](Core& core, const Call&) {
    auto password = core.get("identity", "temporary_password");
    // The password is made on the first request and stored, so later requests show the same one
    // until main_update_temporary_password replaces it.
    if (password.empty()) {
      password = newTemporaryPassword(core);
      core.set("identity", "temporary_password", password);
    }
    return Answer::of(password);
  });
  on(h, "main_update_temporary_password", [](Core& core, const Call&) {
    core.set("identity", "temporary_password", newTemporaryPassword(core));
    return Answer::of(nullptr);
  });
  // The change runs on the core's thread after this call: until then the status is a blank.
  on(h, "main_change_id", [](Core& core, const Call& call) {
    core.set("identity", "async_status", " ");
    const auto newId = call.text("newId");
    // The id is captured by value because the job runs after this call has returned, and the core
    // by reference, so it must outlive the job. The job takes the mutex itself, as it runs on
    // another thread. The new id is set before the status is emptied, so whoever sees empty text
    // can already read it.
    core.worker().post([&core, newId] {
      std::lock_guard lock(core.mutex);
      core.set("identity", "id", newId);
      core.set("identity", "async_status", "");
    });
    return Answer::of(nullptr);
  });
  on(h, "main_get_async_status", [](Core& core, const Call&) { return Answer::of(core.get("identity", "async_status")); });
  on(h, "main_check_super_user_permission", constant(true));
}

void addNetworkCalls(Handlers& h) {
  on(h, "main_handle_relay_id", [](Core&, const Call& call) { return Answer::of(call.text("id")); });
  on(h, "main_test_if_valid_server", [](Core&, const Call& call) {
    const auto server = call.text("server");
    // This judges the text alone and contacts no server: "host:1" passes with an empty answer,
    // while "a b", "a/b" and empty text are refused.
    const bool bad = server.empty() || server.find_first_of(" \t/") != std::string::npos;
    return Answer::of(bad ? "Invalid server" : "");
  });
  on(h, "main_is_using_public_server", [](Core& core, const Call&) {
    return Answer::of(core.get("options", "custom-rendezvous-server").empty());
  });
}

}  // namespace

// The groups above are local to this file, so a new group reaches the core's table only when it is
// called here.
void addPeerHandlers(Handlers& handlers) {
  addPeerListCalls(handlers);
  addPeerOptionCalls(handlers);
  addCacheCalls(handlers);
  addSecurityCalls(handlers);
  addNetworkCalls(handlers);
}

}  // namespace tarnwick::standin
