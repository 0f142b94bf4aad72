// A stand-in for this computer's agent, which the walk's test build of the viewer runs in its
// place (TARNWICK_HOST_AGENT): it answers `host-status`, `phone-setup` and the Host update
// check the way the installed agent does, from a state file in the session's system root, so
// that the Host page and phone set-up show every state without an installed Host service.
// Its pairing has no phone: an invitation code stands in for the approval.
//   host-status                 the status object ("enrolled" once a pairing has finished)
//   phone-setup                 one pairing request on standard input, the pairing back
//   update check|status         "current": no newer Host release
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;

constexpr const char* kPcName = "FRONT-DESK-PC";
constexpr const char* kGroup = "Front Office";
constexpr const char* kVersion = "0.3.48";

std::filesystem::path statePath() {
  const char* root = std::getenv("TARNWICK_SYSTEM_ROOT");
  return std::filesystem::path(root && *root ? root : ".") / "host-agent-standin.json";
}

Json load() {
  std::ifstream in(statePath());
  Json state = Json::parse(in, nullptr, false);
  if (!state.is_object()) state = Json::object();
  if (!state.contains("status"))
    state["status"] = {{"enrolled", false},
                       {"paused", false},
                       {"pcName", kPcName},
                       {"version", kVersion},
                       {"moduleStatus", {{"modules", Json::array({{{"id", "dunmere"}, {"name", "Dunmere"}, {"supported", true}}})}}}};
  if (!state.contains("pairing")) state["pairing"] = {{"phase", "idle"}};
  return state;
}

void save(const Json& state) {
  const std::filesystem::path path = statePath();
  {
    std::ofstream(path.string() + ".new") << state.dump();
  }
  std::filesystem::rename(path.string() + ".new", path);
}

// A symbol of 21 rows with the three position marks in their corners and a fixed pattern
// between them: the same picture in every run, so that two viewers draw it alike.
Json qrRows() {
  constexpr int n = 21;
  auto mark = [](int r, int c) {
    const int d = std::max(std::abs(r - 3), std::abs(c - 3));
    return d != 2 && d <= 3;
  };
  Json rows = Json::array();
  for (int r = 0; r < n; ++r) {
    std::string row;
    for (int c = 0; c < n; ++c) {
      bool on;
      if (r < 8 && c < 8) on = r < 7 && c < 7 && mark(r, c);
      else if (r < 8 && c >= n - 8) on = r < 7 && c > n - 8 && mark(r, c - (n - 7));
      else if (r >= n - 8 && c < 8) on = r > n - 8 && c < 7 && mark(r - (n - 7), c);
      else on = ((r * 7 + c * 13 + r * c) % 5) < 2;
      row += on ? '1' : '0';
    }
    rows.push_back(row);
  }
  return rows;
}

int pairing(Json& state) {
  const std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  const Json request = Json::parse(text, nullptr, false);
  if (!request.is_object() || !request.value("action", Json()).is_string()) return 1;
  const std::string action = request["action"];
  Json& pair = state["pairing"];
  const std::string phase = pair.value("phase", "idle");
  if (action == "host-pair-start") {
    pair = {{"phase", "pending"}, {"qr", qrRows()}, {"pairCode", "7K4P2-XQ9M3"}, {"pcName", kPcName}};
  } else if (action == "host-pair-status") {
    if (phase == "finishing") {
      state["status"]["enrolled"] = true;
      state["status"]["name"] = pair.value("friendlyName", "");
      pair = {{"phase", "complete"}};
    }
  } else if (action == "host-pair-invitation") {
    const Json invitation = request.value("invitation", Json());
    if (!invitation.is_string() || invitation.get<std::string>().empty()) return 1;
    pair["groupName"] = kGroup;
    pair["phase"] = request.value("approve", false) ? "approved" : "invitation";
  } else if (action == "host-pair-finish") {
    const Json name = request.value("name", Json());
    if (phase != "approved" && phase != "retry") return 1;
    if (!name.is_string() || name.get<std::string>().empty()) return 1;
    pair["friendlyName"] = name;
    pair["phase"] = "finishing";
  } else if (action == "host-pair-cancel") {
    // As the agent: a registration under way finishes whatever the dialog does.
    if (phase != "finishing") pair = {{"phase", "idle"}};
  } else {
    return 1;
  }
  save(state);
  std::cout << pair.dump() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string verb = argc > 1 ? argv[1] : "";
  Json state = load();
  if (verb == "host-status" && argc == 2) {
    std::cout << state["status"].dump() << "\n";
    return 0;
  }
  if (verb == "phone-setup" && argc == 2) return pairing(state);
  if (verb == "update" && argc == 3) {
    std::cout << Json{{"phase", "current"}, {"version", kVersion}}.dump() << "\n";
    return 0;
  }
  std::cerr << "host agent stand-in: unknown request\n";
  return 1;
}
