#include "outside/webservice/demo_service.h"

#include <openssl/rand.h>

namespace tarnwick::webservice {
namespace {

using Json = nlohmann::ordered_json;

std::string randomDigits(int n) {
  std::string out;
  while (static_cast<int>(out.size()) < n) {
    unsigned char b = 0;
    RAND_bytes(&b, 1);
    if (b < 250) out += static_cast<char>('0' + b % 10);
  }
  return out;
}

std::string randomPassword() {
  // Readable: letters and digits in three groups.
  static const char* alphabet = "abcdefghijkmnpqrstuvwxyz23456789";
  std::string out;
  for (int i = 0; i < 12; ++i) {
    if (i && i % 4 == 0) out += '-';
    unsigned char b = 0;
    RAND_bytes(&b, 1);
    out += alphabet[b % 32];
  }
  return out;
}

// Standard base64 of 32 random bytes: a rendezvous server key, plus signs and all.
std::string serverKey() {
  static const char* b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (int i = 0; i < 43; ++i) {
    unsigned char b = 0;
    RAND_bytes(&b, 1);
    out += b64[b % 64];
  }
  return out + "=";
}

std::string percentEncode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
    else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

Reply error(int status, const std::string& text) {
  Json j = Json::object();
  j["error"] = text;
  return Reply::json(status, j.dump());
}

}  // namespace

DemoService::DemoService(DemoOptions options) : users_(std::move(options.users)) {
  if (users_.empty()) {
    users_.push_back({"admin@demo.tarnwick.test", "Dana Admin", randomPassword(), "", "admin", "admin"});
    users_.push_back({"tech@demo.tarnwick.test", "Toni Technician", randomPassword(), randomDigits(6), "technician", "technician"});
  }
  groups_ = {{"3f0c1a52-8e0b-4d3e-9a59-0d6c1c6a0001", "Front Office"},
             {"3f0c1a52-8e0b-4d3e-9a59-0d6c1c6a0002", "Warehouse"},
             {"3f0c1a52-8e0b-4d3e-9a59-0d6c1c6a0003", "Lab"},
             {"3f0c1a52-8e0b-4d3e-9a59-0d6c1c6a0004", "Remote Sites"}};
  seed(options.computers);
  installDemoRoutes();
}

void DemoService::seed(int count) {
  static const char* sites[] = {"Reception", "Front Desk", "Accounts", "Loading Bay", "Stock Room", "Dispatch",
                                "Lab Bench", "Test Rig", "Server Room", "North Depot", "South Depot", "Harbour Office"};
  static const char* states[] = {"online", "online", "offline", "online", "paused", "online", "updating", "offline", "online"};
  const std::int64_t now = nowMillis();
  for (int i = 0; i < count; ++i) {
    Computer c;
    char id[40];
    std::snprintf(id, sizeof id, "7d1e4b90-2c3a-4f6e-8b1d-%012d", i + 1);
    c.id = id;
    c.corvexaId = std::to_string(412'000'100 + i * 37);
    c.siteName = std::string(sites[i % 12]) + (i >= 12 ? " " + std::to_string(i / 12 + 1) : "");
    char pc[16];
    std::snprintf(pc, sizeof pc, "PC-%03d", i + 1);
    c.pcName = pc;
    c.groupId = groups_[static_cast<std::size_t>(i) % groups_.size()].first;
    c.platform = i % 7 == 3 ? "linux" : "windows";
    c.windowsVersion = i % 5 == 0 ? "10" : i % 5 == 4 ? "server" : "11";
    c.state = states[i % 9];
    c.dunmere = i % 4 == 1;
    c.dunmereError = i % 8 == 5;
    c.enrolledAt = now - static_cast<std::int64_t>(i) * 3'600'000;
    computers_.push_back(std::move(c));
  }
}

Json DemoService::groups() const {
  Json list = Json::array();
  for (const auto& [id, name] : groups_) list.push_back(Json{{"id", id}, {"name", name}});
  return Json{{"groups", list}};
}

Json DemoService::devices() const {
  const std::int64_t now = nowMillis();
  Json list = Json::array();
  for (const auto& c : computers_) {
    std::string groupName;
    for (const auto& [id, name] : groups_)
      if (id == c.groupId) groupName = name;
    Json d = Json::object();
    d["id"] = c.id;
    d["corvexaId"] = c.corvexaId;
    d["siteName"] = c.siteName;
    d["pcName"] = c.pcName;
    d["groupName"] = groupName;
    d["groups"] = Json::array({Json{{"id", c.groupId}, {"name", groupName}}});
    d["platform"] = c.platform;
    if (c.platform == "windows") d["windowsVersion"] = c.windowsVersion;
    d["paused"] = c.state == "paused";
    d["revoked"] = 0;
    const bool reachable = c.state != "offline";
    d["online"] = reachable;
    if (reachable) d["onlineUntil"] = now + 60'000;
    d["lastSeen"] = reachable ? now - 5'000 : now - 86'400'000;
    d["remoteEnabled"] = true;
    if (c.state == "updating") d["hostUpdate"] = Json{{"phase", "installing"}};
    d["canManageGroups"] = true;
    d["fileTransferAvailable"] = true;
    d["enrolledAt"] = c.enrolledAt;
    d["lastConnectedAt"] = 0;
    d["dunmereEnabled"] = c.dunmere;
    if (c.dunmere) d["dunmereError"] = c.dunmereError;
    d["dunmereFolderMissing"] = false;
    d["version"] = "2.4.1";
    list.push_back(std::move(d));
  }
  return Json{{"devices", list}, {"serverTime", now}};
}

const DemoUser* DemoService::userOf(const RecordedRequest& r) {
  auto session = sessionOf(r);
  if (!session) return nullptr;
  std::lock_guard l(mu_);
  auto it = sessionUser_.find(*session);
  if (it == sessionUser_.end()) return nullptr;
  for (const auto& u : users_)
    if (u.email == it->second) return &u;
  return nullptr;
}

Reply DemoService::login(const RecordedRequest& r) {
  auto body = nlohmann::json::parse(r.body, nullptr, false);
  if (!body.is_object()) return error(400, "Invalid request.");
  const std::string email = body.value("email", "");
  const std::string password = body.value("password", "");
  const std::string code = body.value("code", "");
  const DemoUser* user = nullptr;
  for (const auto& u : users_)
    if (u.email == email && u.password == password) user = &u;
  if (!user) return Reply::json(401, R"({"mfaRequired":false})");
  if (!user->code.empty() && code != user->code) return Reply::json(401, R"({"mfaRequired":true})");
  auto thumbprint = ProofChecker::thumbprintOf(r);
  if (!thumbprint) return error(400, "A device proof is required.");
  Json session = issue(*thumbprint);
  {
    std::lock_guard l(mu_);
    sessionUser_[session["sessionId"].get<std::string>()] = user->email;
  }
  Json reply = Json::object();
  reply["nativeSession"] = session;
  reply["remembered"] = body.value("remembered", false);
  return Reply::json(200, reply.dump());
}

Reply DemoService::connect(const RecordedRequest& r, const std::string& deviceId) {
  if (!userOf(r)) return Reply::json(401, R"({"error":"unauthorized"})");
  auto body = nlohmann::json::parse(r.body, nullptr, false);
  const std::string mode = body.is_object() ? body.value("mode", "") : "";
  if (mode != "desktop" && mode != "files") return error(400, "Invalid connection mode.");
  const Computer* computer = nullptr;
  for (const auto& c : computers_)
    if (c.id == deviceId) computer = &c;
  if (!computer) return error(404, "This computer is no longer available.");
  if (computer->state == "offline") return error(409, "This computer is offline.");
  if (computer->state == "paused") return error(409, "Remote access to this computer is paused.");
  if (computer->state == "updating") return error(409, "This computer is updating its Host.");
  const std::string rendezvous = "/r@" + host() + ":21216";
  const std::string query = "?key=" + percentEncode(serverKey() + "~" + token(prefixes().route)) +
                            "&password=" + token(prefixes().control);
  const std::string link = mode == "files" ? "tarnwicktechnician://file-transfer/" + computer->corvexaId + rendezvous + query
                                           : "tarnwicktechnician://" + computer->corvexaId + rendezvous + query;
  return Reply::json(200, Json{{"launchUrl", link}}.dump());
}

void DemoService::installDemoRoutes() {
  auto& f = fixture();
  f.on("GET", "/api/sign-in/options", [](const RecordedRequest&) {
    return Reply::json(200, R"({"harrowby":false,"emailSignIn":false})");
  });
  f.on("POST", "/api/login", [this](const RecordedRequest& r) { return login(r); });
  f.on("GET", "/api/me", [this](const RecordedRequest& r) {
    const DemoUser* user = userOf(r);
    if (!user) return Reply::json(401, R"({"error":"unauthorized"})");
    const bool admin = user->role == "admin";
    Json caps = Json::object();
    for (const char* name : {"addComputer", "manageUsers", "tendline", "manageModules", "updateHost", "shareComputer",
                             "shareGroup", "manageGroups", "renameComputer", "deleteComputer"})
      caps[name] = admin || std::string(name) == "renameComputer" || std::string(name) == "manageModules";
    Json me = Json::object();
    me["email"] = user->email;
    me["name"] = user->name;
    me["role"] = user->role;
    me["userLevel"] = user->userLevel;
    me["remoteEnabled"] = true;
    me["capabilities"] = caps;
    return Reply::json(200, me.dump());
  });
  f.on("GET", "/api/groups", [this](const RecordedRequest& r) {
    if (!userOf(r)) return Reply::json(401, R"({"error":"unauthorized"})");
    return Reply::json(200, groups().dump());
  });
  f.on("GET", "/api/devices", [this](const RecordedRequest& r) {
    if (!userOf(r)) return Reply::json(401, R"({"error":"unauthorized"})");
    return Reply::json(200, devices().dump());
  });
  f.onUnmatched([this](const RecordedRequest& r) {
    const std::string prefix = "/api/devices/", suffix = "/connect";
    if (r.method == "POST" && r.path.starts_with(prefix) && r.path.ends_with(suffix) &&
        r.path.size() > prefix.size() + suffix.size()) {
      std::string id = r.path.substr(prefix.size(), r.path.size() - prefix.size() - suffix.size());
      if (id.find('/') == std::string::npos) return connect(r, id);
    }
    return Reply(404, R"({"error":"Not found."})");
  });
}

}  // namespace tarnwick::webservice
