#include "outside/accountserver/account_service.h"

#include <algorithm>
#include <cstdio>

#include <openssl/rand.h>

namespace tarnwick::accountserver {
namespace {

using webservice::RecordedRequest;
using webservice::Reply;

constexpr const char* kPersonal = "My address book";

std::string randomText(int n, const char* alphabet) {
  const std::size_t size = std::char_traits<char>::length(alphabet);
  std::string out;
  while (static_cast<int>(out.size()) < n) {
    unsigned char b = 0;
    RAND_bytes(&b, 1);
    if (b < 256 - 256 % size) out += alphabet[b % size];
  }
  return out;
}

std::string randomPassword() {
  auto raw = randomText(12, "abcdefghijkmnpqrstuvwxyz23456789");
  return raw.substr(0, 4) + "-" + raw.substr(4, 4) + "-" + raw.substr(8);
}

std::string guid() {
  auto hex = randomText(32, "0123456789abcdef");
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" + hex.substr(20);
}

Reply error(int status, const std::string& text) { return Reply::json(status, Json{{"error", text}}.dump()); }
Reply ok(const Json& j) { return Reply::json(200, j.dump()); }
Reply empty() { return Reply(200, "", "text/plain"); }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') out += ' ';
    else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else out += s[i];
  }
  return out;
}

std::map<std::string, std::string> formValues(const std::string& text) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    auto pair = text.substr(start, end - start);
    if (!pair.empty()) {
      auto eq = pair.find('=');
      out[percentDecode(pair.substr(0, eq))] = eq == std::string::npos ? "" : percentDecode(pair.substr(eq + 1));
    }
    start = end + 1;
  }
  return out;
}

std::string htmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '&') out += "&amp;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

// One page of `items`: {"total", "data"}; `current` from 1, at most 100 a page.
Json page(const std::vector<Json>& items, const std::map<std::string, std::string>& query) {
  long current = 1, size = 100;
  try {
    if (query.count("current")) current = std::stol(query.at("current"));
    if (query.count("pageSize")) size = std::stol(query.at("pageSize"));
  } catch (const std::exception&) {
  }
  current = std::max(1L, current);
  size = std::clamp(size, 1L, 100L);
  Json data = Json::array();
  for (long i = (current - 1) * size; i < current * size && i < static_cast<long>(items.size()); ++i) data.push_back(items[static_cast<std::size_t>(i)]);
  return Json{{"total", items.size()}, {"data", data}};
}

std::optional<Json> parseBody(const std::string& body) {
  auto j = Json::parse(body, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

std::string text(const Json& o, const char* key) {
  return o.is_object() && o.contains(key) && o[key].is_string() ? o[key].get<std::string>() : std::string();
}

Json userRecord(const AccountUser& u) {
  return Json{{"name", u.name}, {"display_name", u.displayName}, {"email", u.email}, {"note", ""}, {"status", 1},
              {"is_admin", u.admin}};
}

Json peer(const std::string& id, const std::string& alias, const std::string& hostname, const std::string& username,
          const std::string& platform, Json tags) {
  return Json{{"id", id}, {"hash", ""}, {"username", username}, {"hostname", hostname}, {"platform", platform},
              {"alias", alias}, {"tags", std::move(tags)}, {"note", ""}};
}

}  // namespace

AccountService::AccountService(AccountOptions options)
    : legacy_(options.legacy), maxPeerOneAb_(options.maxPeerOneAb), loginOptions_(options.loginOptions) {
  seed(options);
  fixture_.onUnmatched([this](const RecordedRequest& r) { return route(r); });
}

void AccountService::seed(const AccountOptions& options) {
  users_ = options.users;
  if (users_.empty()) {
    users_.push_back({"alice", "Alice Archer", "alice@accounts.test", randomPassword(), "", "", true, false});
    users_.push_back({"bob", "Bob Baker", "bob@accounts.test", randomPassword(), "email_check", randomText(6, "ABCDEFGHJKLMNPQRSTUVWXYZ23456789"), false, false});
    users_.push_back({"carol", "Carol Clark", "carol@accounts.test", randomPassword(), "tfa_check", randomText(6, "0123456789"), false, true});
  }
  const std::string first = users_.front().name;
  for (const auto& u : users_) {
    Book personal;
    personal.guid = guid();
    personal.name = kPersonal;
    personal.owner = u.name;
    personal.rules[u.name] = 3;
    if (u.name == first) {
      personal.peers = Json::array({peer("123456789", "Front desk", "FRONT-01", "reception", "Windows", Json::array({"Office"})),
                                    peer("234567891", "", "LAB-RIG", "tester", "Linux", Json::array({"Lab", "Office"})),
                                    peer("345678912", "Spare laptop", "SPARE-02", "it", "Windows", Json::array())});
      personal.tags = Json::array({Json{{"name", "Office"}, {"color", 0xFF2196F3}}, Json{{"name", "Lab"}, {"color", 0xFF4CAF50}}});
    }
    books_.push_back(std::move(personal));
  }
  Book team;
  team.guid = guid();
  team.name = "Support Team";
  team.owner = first;
  team.note = "Computers the support team shares";
  for (std::size_t i = 0; i < users_.size(); ++i) team.rules[users_[i].name] = i == 0 ? 3 : i == 1 ? 2 : 1;
  team.peers = Json::array({peer("456789123", "Till 1", "TILL-01", "shop", "Windows", Json::array({"Shop"})),
                            peer("567891234", "Till 2", "TILL-02", "shop", "Windows", Json::array({"Shop"}))});
  team.tags = Json::array({Json{{"name", "Shop"}, {"color", 0xFFFF9800}}});
  books_.push_back(std::move(team));
  if (users_.size() > 1) {
    Book stock;
    stock.guid = guid();
    stock.name = "Warehouse";
    stock.owner = users_.back().name;
    for (std::size_t i = 0; i < users_.size(); ++i) stock.rules[users_[i].name] = i + 1 == users_.size() ? 3 : 1;
    stock.peers = Json::array({peer("678912345", "Scanner", "SCAN-01", "stock", "Android", Json::array())});
    books_.push_back(std::move(stock));
  }
  for (int i = 0; i < options.extraSharedBooks; ++i) {
    Book b;
    b.guid = guid();
    char name[32];
    std::snprintf(name, sizeof name, "Shared %03d", i + 1);
    b.name = name;
    b.owner = first;
    for (const auto& u : users_) b.rules[u.name] = 2;
    books_.push_back(std::move(b));
  }

  deviceGroups_ = {"Warehouse", "Front Office", "Lab"};
  static const char* oses[] = {"windows / Windows 11", "linux / Ubuntu 22.04", "Windows / Windows 10", "macos / 14.2",
                               "android / 14", "Linux"};
  const int count = 8 + options.extraPeers;
  for (int i = 0; i < count; ++i) {
    const auto& owner = users_[static_cast<std::size_t>(i) % users_.size()];
    char id[24], device[24];
    std::snprintf(id, sizeof id, "%d", 800000001 + i * 7);
    std::snprintf(device, sizeof device, "DEVICE-%02d", i + 1);
    devices_.push_back(Json{{"id", id},
                            {"info", {{"username", owner.name}, {"os", oses[i % 6]}, {"device_name", device}}},
                            {"status", 1},
                            {"user", owner.name},
                            {"user_name", owner.name},
                            {"device_group_name", i % 4 == 3 ? "" : deviceGroups_[static_cast<std::size_t>(i) % 3]},
                            {"note", ""}});
  }
  if (legacy_) {
    Json seeded = Json{{"tags", Json::array({"Office"})},
                       {"peers", Json::array({Json{{"id", "123456789"}, {"username", "reception"}, {"hostname", "FRONT-01"},
                                                   {"platform", "Windows"}, {"alias", "Front desk"}, {"tags", Json::array({"Office"})},
                                                   {"hash", ""}}})},
                       {"tag_colors", Json{{"Office", 0xFF2196F3}}.dump()}};
    legacyBooks_[first] = seeded.dump();
  }
}

const AccountUser* AccountService::userNamed(const std::string& name) const {
  for (const auto& u : users_)
    if (u.name == name) return &u;
  return nullptr;
}

std::string AccountService::issueToken(const std::string& user) {
  auto token = randomText(43, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");
  std::lock_guard l(mu_);
  tokens_[token] = user;
  return token;
}

std::optional<std::string> AccountService::userOf(const RecordedRequest& r) {
  auto it = r.headers.find("authorization");
  if (it == r.headers.end() || !it->second.starts_with("Bearer ")) return std::nullopt;
  std::lock_guard l(mu_);
  auto t = tokens_.find(it->second.substr(7));
  if (t == tokens_.end()) return std::nullopt;
  return t->second;
}

AccountService::Book* AccountService::bookByGuid(const std::string& g) {
  for (auto& b : books_)
    if (b.guid == g) return &b;
  return nullptr;
}

int AccountService::ruleOf(const Book& book, const std::string& user) const {
  auto it = book.rules.find(user);
  return it == book.rules.end() ? 0 : it->second;
}

Json AccountService::loginReply(const AccountUser& user) {
  return Json{{"type", "access_token"}, {"access_token", issueToken(user.name)}, {"user", userRecord(user)}};
}

Reply AccountService::route(const RecordedRequest& r) {
  if (r.path == "/api/login" && r.method == "POST") return login(r);
  if (r.path == "/api/login-options" && r.method == "GET") return ok(Json(loginOptions_));
  if (r.path.starts_with("/api/oidc/") || r.path == "/oidc/authorize") return providerCall(r);
  auto user = userOf(r);
  if (!user) return error(401, "Invalid token");
  if (r.path == "/api/currentUser" && r.method == "POST") {
    const auto* u = userNamed(*user);
    return u ? ok(userRecord(*u)) : error(401, "Invalid token");
  }
  if (r.path == "/api/logout" && r.method == "POST") {
    std::lock_guard l(mu_);
    tokens_.erase(r.headers.at("authorization").substr(7));
    return empty();
  }
  if (r.path == "/api/ab") return legacy_ ? legacyBook(r, *user) : error(404, "Not found");
  if (r.path.starts_with("/api/ab/")) return legacy_ ? Reply(404, "404 page not found", "text/plain") : bookCall(r, *user);
  if (r.path == "/api/device-group/accessible" || r.path == "/api/users" || r.path == "/api/peers") return groupCall(r, *user);
  // The audit trail of connections: a GUID for the running connection, and its note.
  if (r.path == "/api/audit/conn/active" && r.method == "GET") {
    if (r.query.find("id=") == std::string::npos || r.query.find("session_id=") == std::string::npos)
      return error(400, "Missing connection");
    return ok(Json("audit-" + randomText(24, "abcdef0123456789")));
  }
  if (r.path == "/api/audit" && r.method == "PUT") {
    auto body = parseBody(r.body);
    if (!body || !body->is_object() || text(*body, "guid").empty()) return error(400, "Invalid request");
    return empty();
  }
  return error(404, "Not found");
}

Reply AccountService::login(const RecordedRequest& r) {
  auto body = parseBody(r.body);
  if (!body || !body->is_object()) return error(400, "Invalid request");
  if (text(*body, "id").empty() || text(*body, "uuid").empty()) return error(400, "Missing device");
  const auto type = text(*body, "type");
  if (type == "account") {
    const auto* u = userNamed(text(*body, "username"));
    if (!u || u->password != text(*body, "password")) return error(401, "Wrong credentials");
    if (u->verification.empty()) return ok(loginReply(*u));
    auto secret = randomText(32, "abcdefghijklmnopqrstuvwxyz0123456789");
    {
      std::lock_guard l(mu_);
      pending_[secret] = {u->name, secret};
    }
    return ok(Json{{"type", "email_check"}, {"tfa_type", u->verification}, {"secret", secret},
                   {"user", Json{{"name", u->name}, {"email", u->email}}}});
  }
  if (type == "email_code") {
    std::string name;
    {
      std::lock_guard l(mu_);
      auto it = pending_.find(text(*body, "secret"));
      if (it == pending_.end()) return error(400, "Verification expired");
      name = it->second.user;
    }
    const auto* u = userNamed(name);
    if (!u || text(*body, "username") != name) return error(400, "Verification expired");
    const bool tfa = u->verification == "tfa_check";
    const auto given = tfa ? text(*body, "tfaCode") : text(*body, "verificationCode");
    if (given != u->code) return ok(Json{{"error", tfa ? "Wrong 2FA code" : "Wrong verification code"}});
    {
      std::lock_guard l(mu_);
      pending_.erase(text(*body, "secret"));
    }
    return ok(loginReply(*u));
  }
  return error(400, "Unknown login type");
}

Reply AccountService::bookCall(const RecordedRequest& r, const std::string& user) {
  const auto query = formValues(r.query);
  std::lock_guard l(mu_);
  if (r.path == "/api/ab/personal" && r.method == "POST") {
    for (const auto& b : books_)
      if (b.name == kPersonal && b.owner == user) return ok(Json{{"guid", b.guid}});
    return error(404, "No personal address book");
  }
  if (r.path == "/api/ab/settings" && r.method == "POST") return ok(Json{{"max_peer_one_ab", maxPeerOneAb_}});
  if (r.path == "/api/ab/shared/profiles" && r.method == "POST") {
    std::vector<Json> profiles;
    for (const auto& b : books_)
      if (b.name != kPersonal && ruleOf(b, user) > 0)
        profiles.push_back(Json{{"guid", b.guid}, {"name", b.name}, {"owner", b.owner}, {"note", b.note}, {"info", b.info},
                                {"rule", ruleOf(b, user)}});
    return ok(page(profiles, query));
  }
  // Every other call names a book: by the query key "ab" or as the last path segment.
  std::string g;
  std::string op = r.path;
  if (r.path == "/api/ab/peers") {
    g = query.count("ab") ? query.at("ab") : "";
  } else {
    auto slash = r.path.rfind('/');
    g = percentDecode(r.path.substr(slash + 1));
    op = r.path.substr(0, slash + 1);
  }
  Book* book = bookByGuid(g);
  const int rule = book ? ruleOf(*book, user) : 0;
  if (!book || rule == 0) return error(404, "No such address book");
  const bool personal = book->name == kPersonal;
  if (op == "/api/ab/peers" && r.method == "POST") {
    std::vector<Json> peers(book->peers.begin(), book->peers.end());
    return ok(page(peers, query));
  }
  if (op == "/api/ab/tags/" && r.method == "POST") return ok(book->tags);
  if (rule < 2) return error(403, "No permission");
  auto body = parseBody(r.body);
  if (!body) return error(400, "Invalid request");
  auto findPeer = [&](const std::string& id) -> Json* {
    for (auto& p : book->peers)
      if (p.value("id", "") == id) return &p;
    return nullptr;
  };
  if (op == "/api/ab/peer/add/" && r.method == "POST") {
    if (!body->is_object() || text(*body, "id").empty()) return error(400, "Invalid request");
    if (findPeer(text(*body, "id"))) return ok(Json{{"error", "Peer already exists"}});
    if (maxPeerOneAb_ > 0 && static_cast<std::int64_t>(book->peers.size()) >= maxPeerOneAb_) return ok(Json{{"error", "exceed_max_devices"}});
    Json p = *body;
    p.erase(personal ? "password" : "hash");
    book->peers.push_back(std::move(p));
    return empty();
  }
  if (op == "/api/ab/peer/" && r.method == "DELETE") {
    if (!body->is_array()) return error(400, "Invalid request");
    for (const auto& id : *body)
      if (id.is_string())
        for (auto it = book->peers.begin(); it != book->peers.end();) it = it->value("id", "") == id.get<std::string>() ? book->peers.erase(it) : it + 1;
    return empty();
  }
  if (op == "/api/ab/peer/update/" && r.method == "PUT") {
    Json* p = body->is_object() ? findPeer(text(*body, "id")) : nullptr;
    if (!p) return ok(Json{{"error", "Peer not found"}});
    for (const char* key : {"alias", "tags", "note", "username", "hostname", "platform", "hash", "password"}) {
      if (!body->contains(key)) continue;
      if ((personal && std::string(key) == "password") || (!personal && std::string(key) == "hash")) continue;
      (*p)[key] = (*body)[key];
    }
    return empty();
  }
  if (op == "/api/ab/tag/add/" && r.method == "POST") {
    const auto name = text(*body, "name");
    if (name.empty() || !(*body)["color"].is_number_integer()) return error(400, "Invalid request");
    for (const auto& t : book->tags)
      if (t.value("name", "") == name) return ok(Json{{"error", "Tag already exists"}});
    book->tags.push_back(Json{{"name", name}, {"color", (*body)["color"]}});
    return empty();
  }
  if (op == "/api/ab/tag/rename/" && r.method == "PUT") {
    const auto from = text(*body, "old"), to = text(*body, "new");
    if (from.empty() || to.empty()) return error(400, "Invalid request");
    for (auto& t : book->tags)
      if (t.value("name", "") == from) t["name"] = to;
    for (auto& p : book->peers)
      if (p.contains("tags") && p["tags"].is_array())
        for (auto& t : p["tags"])
          if (t == from) t = to;
    return empty();
  }
  if (op == "/api/ab/tag/update/" && r.method == "PUT") {
    for (auto& t : book->tags)
      if (t.value("name", "") == text(*body, "name") && (*body)["color"].is_number_integer()) t["color"] = (*body)["color"];
    return empty();
  }
  if (op == "/api/ab/tag/" && r.method == "DELETE") {
    if (!body->is_array()) return error(400, "Invalid request");
    for (const auto& name : *body) {
      for (auto it = book->tags.begin(); it != book->tags.end();) it = (*it)["name"] == name ? book->tags.erase(it) : it + 1;
      for (auto& p : book->peers)
        if (p.contains("tags") && p["tags"].is_array())
          for (auto it = p["tags"].begin(); it != p["tags"].end();) it = *it == name ? p["tags"].erase(it) : it + 1;
    }
    return empty();
  }
  return error(404, "Not found");
}

Reply AccountService::legacyBook(const RecordedRequest& r, const std::string& user) {
  std::lock_guard l(mu_);
  if (r.method == "GET") {
    auto it = legacyBooks_.find(user);
    if (it == legacyBooks_.end()) return Reply(200, "null", "application/json");
    return ok(Json{{"data", it->second}});
  }
  if (r.method != "POST") return error(405, "Method not allowed");
  auto body = parseBody(r.body);
  if (!body || !body->is_object() || !(*body)["data"].is_string()) return error(400, "Invalid request");
  auto book = Json::parse((*body)["data"].get<std::string>(), nullptr, false);
  if (!book.is_object()) return error(400, "Invalid address book");
  legacyBooks_[user] = (*body)["data"].get<std::string>();
  return empty();
}

Reply AccountService::groupCall(const RecordedRequest& r, const std::string& user) {
  if (r.method != "GET") return error(405, "Method not allowed");
  const auto query = formValues(r.query);
  std::vector<Json> items;
  if (r.path == "/api/device-group/accessible") {
    for (const auto& g : deviceGroups_) items.push_back(Json{{"name", g}});
  } else if (r.path == "/api/users") {
    const auto* u = userNamed(user);
    if (u && u->usersForbidden) return ok(Json{{"error", "Admin required!"}});
    for (auto it = users_.rbegin(); it != users_.rend(); ++it) items.push_back(userRecord(*it));  // the caller last
  } else {
    items = devices_;
  }
  return ok(page(items, query));
}

Reply AccountService::providerCall(const RecordedRequest& r) {
  const auto query = formValues(r.query);
  if (r.path == "/api/oidc/auth" && r.method == "POST") {
    auto body = parseBody(r.body);
    const auto op = body ? text(*body, "op") : "";
    if (std::find(loginOptions_.begin(), loginOptions_.end(), "oidc/" + op) == loginOptions_.end())
      return error(400, "Unknown provider");
    const auto code = randomText(24, "abcdefghijklmnopqrstuvwxyz0123456789");
    {
      std::lock_guard l(mu_);
      providers_[code] = {op, text(*body, "id"), text(*body, "uuid"), ""};
    }
    return ok(Json{{"code", code}, {"url", origin() + "/oidc/authorize?code=" + code}});
  }
  if (r.path == "/api/oidc/auth-query" && r.method == "GET") {
    const auto code = query.count("code") ? query.at("code") : "";
    std::string approvedBy;
    {
      std::lock_guard l(mu_);
      auto it = providers_.find(code);
      // Only the device that started the sign-in collects its token.
      if (it == providers_.end() || it->second.id != (query.count("id") ? query.at("id") : "") ||
          it->second.uuid != (query.count("uuid") ? query.at("uuid") : ""))
        return error(404, "No such sign-in");
      approvedBy = it->second.approvedBy;
      if (!approvedBy.empty()) providers_.erase(it);
    }
    if (approvedBy.empty()) return ok(Json{{"pending", true}});
    const auto* u = userNamed(approvedBy);
    return u ? ok(loginReply(*u)) : error(404, "No such sign-in");
  }
  if (r.path == "/oidc/authorize") {
    const auto code = query.count("code") ? query.at("code") : "";
    std::string op;
    {
      std::lock_guard l(mu_);
      auto it = providers_.find(code);
      if (it == providers_.end()) return Reply(404, "<p>This sign-in has ended.</p>", "text/html");
      op = it->second.op;
    }
    if (r.method == "POST") {
      auto form = formValues(r.body);
      const auto* u = userNamed(form["username"]);
      if (!u || u->password != form["password"]) return Reply(403, "<p>Wrong user name or password.</p>", "text/html");
      approveProvider(code, u->name);
      return Reply(200, "<p>Signed in as " + htmlEscape(u->name) + ". You may close this page.</p>", "text/html");
    }
    return Reply(200,
                 "<html><body><h1>Sign in with " + htmlEscape(op) + "</h1><form method=\"post\" action=\"/oidc/authorize?code=" +
                     htmlEscape(code) +
                     "\"><p>User name <input name=\"username\"></p><p>Password <input type=\"password\" name=\"password\"></p>"
                     "<p><button type=\"submit\">Continue</button></p></form></body></html>",
                 "text/html");
  }
  return error(404, "Not found");
}

bool AccountService::approveProvider(const std::string& code, const std::string& user) {
  if (!userNamed(user)) return false;
  std::lock_guard l(mu_);
  auto it = providers_.find(code);
  if (it == providers_.end()) return false;
  it->second.approvedBy = user;
  return true;
}

Json AccountService::book(const std::string& user, const std::string& bookName) {
  std::lock_guard l(mu_);
  for (const auto& b : books_)
    if (b.name == bookName && (bookName != kPersonal || b.owner == user) && ruleOf(b, user) > 0)
      return Json{{"guid", b.guid}, {"peers", b.peers}, {"tags", b.tags}};
  return nullptr;
}

std::string AccountService::legacyBookText(const std::string& user) {
  std::lock_guard l(mu_);
  auto it = legacyBooks_.find(user);
  return it == legacyBooks_.end() ? std::string() : it->second;
}

}  // namespace tarnwick::accountserver
