/*
 * Answers the console and Host agents over the fixture's HTTP routes, using seeded demo computers
 * and any computer a real agent enrolls. The constructor fills users, groups and computers, then
 * installs routes; calls whose path carries an id reach the fallback handler, which splits the
 * path and passes it on. Console calls are tied to a user by userOf, agent calls to a computer by
 * hostOf. An empty hostToken marks a simulated computer with a fixed state, while an enrolled one
 * lives by its heartbeats. mu_ covers the session-to-user map and data_ the computers, pairings,
 * modules and Tendline maps; handlers call userOf before they lock data_.
 */
#include "outside/webservice/demo_service.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <openssl/rand.h>
#include <qrencode.h>

#include "outside/webservice/replies.h"

namespace tarnwick::webservice {
namespace {

using Json = nlohmann::ordered_json;
using replies::fail;
using replies::ok;

// Draws one byte at a time and throws away 250 to 255, because 256 is not a multiple of 10 and a
// plain remainder would favour the digits 0 to 5. A byte of 137 gives '7'; a byte of 252 is drawn
// again. A zero or negative n gives an empty string.
std::string randomDigits(int n) {
  std::string out;
  while (static_cast<int>(out.size()) < n) {
    unsigned char b = 0;
    RAND_bytes(&b, 1);
    if (b < 250) out += static_cast<char>('0' + b % 10);
  }
  return out;
}

// Twelve characters with a dash before the fifth and the ninth, so the result is 14 long, as in
// abcd-efgh-jkmn. The alphabet leaves out l, o, 0 and 1, which are easily confused, and has
// exactly 32 characters.
std::string randomPassword() {
  // Readable: letters and digits in three groups.
  static const char* alphabet = "abcdefghijkmnpqrstuvwxyz23456789";
  std::string out;
  for (int i = 0; i < 12; ++i) {
    if (i && i % 4 == 0) out += '-';
    unsigned char b = 0;
    RAND_bytes(&b, 1);
    // 256 is a multiple of 32, so the remainder favours no character and needs no redraw. Changing
    // the alphabet's length means changing the 32 and looking at this again.
    out += alphabet[b % 32];
  }
  return out;
}

// Standard base64 of 32 random bytes: a rendezvous server key, plus signs and all.
std::string serverKey() {
  // 32 bytes take 43 base64 characters and one '=' of padding, 44 in all. Each call draws a new
  // key, so two replies carry different ones.
  static const char* b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (int i = 0; i < 43; ++i) {
    unsigned char b = 0;
    RAND_bytes(&b, 1);
    out += b64[b % 64];
  }
  return out + "=";
}

// Keeps the characters a URL never needs escaped and writes every other byte as % and two
// upper-case hex digits: '+' is 0x2B and becomes %2B. A server key needs this, since its '+', '/'
// and '=' have meanings of their own in a query.
std::string percentEncode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The loop variable is unsigned because std::isalnum is undefined for negative values, and it
  // keeps both hex indexes within 0 to 15.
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


// The CRC-32 that zip entries carry, worked out bit by bit without a table. Empty data gives 0, as
// the starting value is all ones and the result is inverted.
std::uint32_t crc32(const std::string& data) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) {
    c ^= b;
    // 0u - (c & 1u) is a mask: all ones when the lowest bit is set, so the polynomial is mixed in,
    // and zero otherwise. This avoids a branch for each bit.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// Zip fields are little-endian whatever the machine, so the low byte goes first: 0x5A21 is written
// as 21 5A. Bits above the sixteenth are dropped.
void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
// The low half goes first, so 0x04034b50 comes out as 50 4B 03 04, the "PK" mark at the start of a
// local zip header.
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// A small archive of stored entries, as a verified backup's download.
std::string demoBackupArchive() {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"Documents/readme.txt", "Backed up by Dunmere for the Tarnwick demo.\n"},
      {"Documents/ledger.csv", "date,amount\n2026-12-01,120.00\n2026-12-02,75.50\n"}};
  // The entries go straight into out while their directory records collect in central, because a
  // zip keeps its directory after all the entries.
  std::string out, central;
  for (const auto& [name, data] : files) {
    // The offset has to be read before the local header is written, as the directory record must
    // point at that header. The first entry takes 30 bytes of header, 20 of name and 44 of data,
    // so the second starts at offset 94.
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size()), crc = crc32(data);
    const std::uint32_t size = static_cast<std::uint32_t>(data.size());
    // The zero after the flags is the compression method: stored. That is why the same size is
    // written twice, as compressed and as uncompressed length, and why data can be appended
    // unchanged.
    put32(out, 0x04034b50); put16(out, 20); put16(out, 0); put16(out, 0); put16(out, 0); put16(out, 0x5A21);
    put32(out, crc); put32(out, size); put32(out, size); put16(out, static_cast<std::uint32_t>(name.size())); put16(out, 0);
    out += name;
    out += data;
    // The directory record repeats the local header's checksum, sizes and name, which have to
    // agree with it, and ends its fixed part with the entry's offset.
    put32(central, 0x02014b50); put16(central, 20); put16(central, 20); put16(central, 0); put16(central, 0); put16(central, 0);
    put16(central, 0x5A21); put32(central, crc); put32(central, size); put32(central, size);
    put16(central, static_cast<std::uint32_t>(name.size())); put16(central, 0); put16(central, 0); put16(central, 0);
    put16(central, 0); put32(central, 0); put32(central, offset);
    central += name;
  }
  // Taken before central is appended, because the end record needs the position where the
  // directory starts, not where it ends.
  const std::uint32_t at = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50); put16(out, 0); put16(out, 0); put16(out, static_cast<std::uint32_t>(files.size()));
  put16(out, static_cast<std::uint32_t>(files.size())); put32(out, static_cast<std::uint32_t>(central.size())); put32(out, at);
  put16(out, 0);
  return out;
}


}  // namespace

// Users given in the options replace the built-in three entirely. The built-in ones get new random
// passwords on each start, and only the technician has a sign-in code, so only that account goes
// through the second step in login.
DemoService::DemoService(DemoOptions options) : users_(std::move(options.users)) {
  if (users_.empty()) {
    users_.push_back({"admin@demo.tarnwick.test", "Dana Admin", randomPassword(), "", "admin", "admin"});
    users_.push_back({"tech@demo.tarnwick.test", "Toni Technician", randomPassword(), randomDigits(6), "technician", "technician"});
    users_.push_back({"groups@demo.tarnwick.test", "Gale Groupadmin", randomPassword(), "", "technician", "end_user_admin"});
  }
  // The groups must exist before seed runs, since it picks each computer's group by a remainder of
  // groups_.size(), which would divide by zero on an empty list.
  groups_ = {{"3f0c1a52-8e0b-4d3e-9a59-0d6c1c6a0001", "Front Office"},
             {"3f0c1a52-8e0b-4d3e-9a59-0d6c1c6a0002", "Warehouse"},
             {"3f0c1a52-8e0b-4d3e-9a59-0d6c1c6a0003", "Lab"},
             {"3f0c1a52-8e0b-4d3e-9a59-0d6c1c6a0004", "Remote Sites"}};
  seed(options.computers);
  enrollmentCode_ = "TWE-" + randomDigits(4) + "-" + randomDigits(4);
  // Routes are installed before admin_ is created, so the fallback handler tests admin_ before
  // using it.
  installDemoRoutes();
  admin_ = std::make_unique<AdminService>(*this);
}

// Serving stops before the computers, users and administration data its handlers read go.
DemoService::~DemoService() { fixture().stop(); }

// Everything about a computer follows from its index, so the same count gives the same fleet apart
// from times. Index 5 becomes "Dispatch", PC-006, in Warehouse, on Windows 10, online, enrolled
// five hours ago, with Dunmere on and in error. Names repeat after twelve with a number: index 12
// is "Reception 2".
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
    // Every index with remainder 5 by 8 also has remainder 1 by 4, so an error falls only on a
    // computer that has Dunmere on. Changing either rule can break that.
    c.dunmereError = i % 8 == 5;
    c.enrolledAt = now - static_cast<std::int64_t>(i) * 3'600'000;
    // The modules are told of the computer before c is moved into the list; after the move its
    // strings can't be relied on.
    modules_.seed(c.id, i, c.dunmere, c.platform == "windows", now);
    computers_.push_back(std::move(c));
  }
}

Json DemoService::groups() const {
  Json list = Json::array();
  for (const auto& [id, name] : groups_) list.push_back(Json{{"id", id}, {"name", name}});
  return Json{{"groups", list}};
}

// Builds the console's list anew on each call from one reading of the clock, so the times in it
// and serverTime agree with each other.
Json DemoService::devices() const {
  std::lock_guard l(data_);
  const std::int64_t now = nowMillis();
  Json list = Json::array();
  for (const auto& c : computers_) {
    // Stays empty when no group has the computer's groupId.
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
    const std::string state = stateOf(c, now);
    // Every state but offline counts as online here, so a simulated computer that is paused or
    // updating is still listed as reachable.
    const bool reachable = state != "offline";
    d["online"] = reachable;
    // For an enrolled Host this is the very moment stateOf stops calling it online: the last
    // heartbeat plus 75 seconds. The two numbers have to change together. A simulated computer
    // always has another minute.
    if (reachable) d["onlineUntil"] = c.hostToken.empty() ? now + 60'000 : c.lastHeartbeat + 75'000;
    // An enrolled Host that has not sent a heartbeat yet shows its enrollment time. Simulated ones
    // were seen five seconds ago, or a day ago when offline.
    if (!c.hostToken.empty()) d["lastSeen"] = c.lastHeartbeat ? c.lastHeartbeat : c.enrolledAt;
    else d["lastSeen"] = reachable ? now - 5'000 : now - 86'400'000;
    d["remoteEnabled"] = true;
    // A simulated computer in the updating state always reports an installation; for any other,
    // hostManagement_ decides whether an update phase is shown.
    if (state == "updating") d["hostUpdate"] = Json{{"phase", "installing"}};
    else {
      ManagedComputer managed;
      managed.id = c.id;
      if (auto phase = hostManagement_.updatePhase(managed)) d["hostUpdate"] = Json{{"phase", *phase}};
    }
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

// Copies the computers into the form hostManagement_ works with. deviceCall and the host-updates
// route call this while they hold data_, so data_ has to be a mutex that the same thread can lock
// again.
std::vector<ManagedComputer> DemoService::managedFleet() const {
  std::lock_guard l(data_);
  std::vector<ManagedComputer> fleet;
  int index = 0;
  for (const auto& c : computers_) {
    ManagedComputer m;
    m.id = c.id;
    m.siteName = c.siteName;
    m.pcName = c.pcName;
    m.groupId = c.groupId;
    for (const auto& [id, name] : groups_)
      if (id == c.groupId) m.groupName = name;
    m.platform = c.platform;
    m.state = stateOf(c, nowMillis());
    // The index is the present position in computers_, so it moves down for later computers when
    // one before them is deleted.
    m.index = index++;
    fleet.push_back(std::move(m));
  }
  return fleet;
}

// Goes from the request's session to an email and from there to the user; a missing link gives
// null, which callers answer with 401. The pointer leads into users_ and is used after mu_ is
// released, so it holds only while users_ keeps its elements in place.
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
  // With exceptions turned off, a body that is not JSON becomes a discarded value, which fails the
  // is_object test like any other wrong body.
  auto body = nlohmann::json::parse(r.body, nullptr, false);
  if (!body.is_object()) return fail(400, "Invalid request.");
  const std::string email = body.value("email", "");
  const std::string password = body.value("password", "");
  const std::string code = body.value("code", "");
  const DemoUser* user = nullptr;
  for (const auto& u : users_)
    if (u.email == email && u.password == password) user = &u;
  // Both refusals are 401, and the flag tells them apart: false means the email or password is
  // wrong, true means they are right but the code is missing or wrong, so the console can ask for
  // it.
  if (!user) return Reply::json(401, R"({"mfaRequired":false})");
  if (!user->code.empty() && code != user->code) return Reply::json(401, R"({"mfaRequired":true})");
  // The session is issued to the thumbprint of the device key that signed this request, so without
  // a proof there is nothing to bind it to and no session is made.
  auto thumbprint = ProofChecker::thumbprintOf(r);
  if (!thumbprint) return fail(400, "A device proof is required.");
  Json session = issue(*thumbprint);
  {
    std::lock_guard l(mu_);
    // userOf finds the user through this entry; without it a freshly issued session would still
    // get 401 everywhere.
    sessionUser_[session["sessionId"].get<std::string>()] = user->email;
  }
  Json reply = Json::object();
  reply["nativeSession"] = session;
  reply["remembered"] = body.value("remembered", false);
  return Reply::json(200, reply.dump());
}

// Makes the link that starts a remote session. States are checked in turn so that each refusal
// tells the reason, and only an online computer gets a link.
Reply DemoService::connect(const RecordedRequest& r, const std::string& deviceId) {
  if (!userOf(r)) return Reply::json(401, R"({"error":"unauthorized"})");
  auto body = nlohmann::json::parse(r.body, nullptr, false);
  const std::string mode = body.is_object() ? body.value("mode", "") : "";
  if (mode != "desktop" && mode != "files") return fail(400, "Invalid connection mode.");
  std::lock_guard l(data_);
  const Computer* computer = nullptr;
  for (const auto& c : computers_)
    if (c.id == deviceId) computer = &c;
  if (!computer) return fail(404, "This computer is no longer available.");
  const std::string state = stateOf(*computer, nowMillis());
  if (state == "offline") return fail(409, "This computer is offline.");
  if (state == "paused") return fail(409, "Remote access to this computer is paused.");
  if (state == "updating") return fail(409, "This computer is updating its Host.");
  const std::string rendezvous = "/r@" + host() + ":21216";
  // The key and the route token are joined by '~', which percentEncode leaves as it is, so the
  // separator stays visible after the key's own '+', '/' and '=' are escaped.
  const std::string query = "?key=" + percentEncode(serverKey() + "~" + token(prefixes().route)) +
                            "&password=" + token(prefixes().control);
  const std::string link = mode == "files" ? "tarnwicktechnician://file-transfer/" + computer->corvexaId + rendezvous + query
                                           : "tarnwicktechnician://" + computer->corvexaId + rendezvous + query;
  return Reply::json(200, Json{{"launchUrl", link}}.dump());
}

// Simulated computers keep their stored state. For an enrolled one the age of its heartbeat counts
// too: 74 seconds old is still online, 75 is offline, and so is a Host with no heartbeat at all.
std::string DemoService::stateOf(const Computer& c, std::int64_t now) const {
  if (c.hostToken.empty()) return c.state;
  // The agent reports every 30 s at most; two missed reports and it counts as gone.
  return c.state == "online" && c.lastHeartbeat && now - c.lastHeartbeat < 75'000 ? "online" : "offline";
}

// Looks a code up without using it up, so an agent can show the site name first and enroll with
// the same code afterwards. Codes made by phone pairing are tried before the service's own one.
Reply DemoService::enrollmentInfo(const RecordedRequest& r) {
  auto body = Json::parse(r.body, nullptr, false);
  const std::string code = body.is_object() ? body.value("code", "") : "";
  std::lock_guard l(data_);
  if (auto paired = pairingCodes_.find(code); !code.empty() && paired != pairingCodes_.end())
    return ok(Json{{"siteName", paired->second}, {"rendezvousServer", host() + ":21116"}, {"serverKey", serverKey()}});
  if (code.empty() || code != enrollmentCode_ || enrollmentUsed_) return fail(404, "This enrollment code is not valid.");
  return ok(Json{{"siteName", enrollmentSite_}, {"rendezvousServer", host() + ":21116"}, {"serverKey", serverKey()}});
}

// Turns a code into an enrolled computer. The agent must send back the site name that
// enrollmentInfo gave for this code, and gets the Host token it will sign its later calls with.
Reply DemoService::enrollHost(const RecordedRequest& r) {
  auto body = Json::parse(r.body, nullptr, false);
  if (!body.is_object()) return fail(400, "Invalid request.");
  const std::string code = body.value("code", ""), site = body.value("siteName", ""), pc = body.value("pcName", "");
  const std::string corvexaId = body.value("corvexaId", "");
  std::lock_guard l(data_);
  const auto paired = pairingCodes_.find(code);
  const bool byPhone = !code.empty() && paired != pairingCodes_.end();
  if (!byPhone && (code.empty() || code != enrollmentCode_ || enrollmentUsed_)) return fail(404, "This enrollment code is not valid.");
  if (site != (byPhone ? paired->second : enrollmentSite_)) return fail(400, "The site name does not match this enrollment code.");
  // This is the last check, and the code is used up only after it, so a refused attempt leaves the
  // code valid for another try. The site name is also compared before this point because erasing
  // the pairing code ends the use of paired.
  if (pc.empty() || pc.size() > 200 || corvexaId.empty() || corvexaId.size() > 32) return fail(400, "Invalid request.");
  // Each code enrolls one computer.
  if (byPhone) pairingCodes_.erase(paired);
  else enrollmentUsed_ = true;
  Computer c;
  c.id = randomUuid();
  c.corvexaId = corvexaId;
  c.siteName = site;
  c.pcName = pc;
  c.groupId = groups_.front().first;
  c.platform = "windows";
  c.windowsVersion = "11";
  // Stays offline until the first heartbeat arrives.
  c.state = "offline";
  c.enrolledAt = nowMillis();
  // A filled hostToken is what makes this a real Host: stateOf, devices and hostOf all go by it.
  c.hostToken = token("twh_");
  // The list's size before the push is the position the new computer is about to take, the same
  // numbering that seed uses.
  modules_.seedHost(c.id, static_cast<int>(computers_.size()), "D:\\EntraPass\\Backup", c.enrolledAt);
  c.dunmere = true;
  computers_.push_back(c);
  return ok(Json{{"hostToken", c.hostToken}, {"deviceId", c.id}, {"siteName", c.siteName}, {"pcName", c.pcName}});
}

// Pairs a new computer without a typed code: start hands out a poll token, poll reports the
// approval, finish trades it for a code that enrollHost accepts, and cancel gives up.
Reply DemoService::hostPairing(const RecordedRequest& r, const std::string& step) {
  auto body = Json::parse(r.body, nullptr, false);
  if (!body.is_object()) return fail(400, "Invalid request.");
  std::lock_guard l(data_);
  const std::int64_t now = nowMillis();
  // Clearing lapsed set-ups on every call frees their places under the limit of 16 and makes a
  // late poll or finish fail the lookup below with 410.
  std::erase_if(pairings_, [now](const auto& p) { return p.second.expiresAt <= now; });
  if (step == "start") {
    const std::string pc = body.value("pcName", "");
    if (pc.empty() || pc.size() > 100) return fail(400, "Invalid request.");
    if (pairings_.size() >= 16) return fail(429, "Too many set-ups are waiting. Try again later.");
    const std::string poll = token("twp_");
    pairings_[poll] = Pairing{pc, now, now + 10 * 60'000};
    const std::string page = fixture().origin() + "/host-approve.html#" + token("tws_");
    // The code the phone shows beside the QR code: ten hexadecimal digits.
    const std::string digits = token("").substr(0, 10);
    // Each token character becomes one hex digit by its remainder by 16: 'a' is 97 and gives '1'.
    // The dash then splits the ten digits into two groups of five, as in 1A2B3-C4D5E.
    std::string pairCode;
    for (char c : digits) pairCode += "0123456789ABCDEF"[static_cast<unsigned char>(c) % 16];
    pairCode.insert(5, "-");
    Json qr = Json::array();
    // Version 0 lets the library choose the smallest symbol that fits, and the last argument keeps
    // the case of the link. On failure it returns null, qr stays empty and the call ends with 500.
    if (QRcode* code = QRcode_encodeString(page.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1)) {
      for (int y = 0; y < code->width; ++y) {
        std::string row;
        // Only the lowest bit of a module byte says whether it is dark; the others are the
        // library's own marks, so they are masked off. Each row becomes a string of '1' for dark
        // and '0' for light.
        for (int x = 0; x < code->width; ++x) row += (code->data[y * code->width + x] & 1) ? '1' : '0';
        qr.push_back(row);
      }
      QRcode_free(code);
    }
    if (qr.empty()) return fail(500, "The set-up code could not be made.");
    return ok(Json{{"phoneUrl", page}, {"pollToken", poll}, {"pairCode", pairCode}, {"pcName", pc},
                   {"expiresAt", now + 10 * 60'000}, {"qr", qr}});
  }
  const auto pairing = pairings_.find(body.value("pollToken", ""));
  if (pairing == pairings_.end()) return fail(410, "This set-up has expired.");
  if (step == "cancel") {
    pairings_.erase(pairing);
    return ok();
  }
  // Nobody has to hold a phone here: approval comes by itself six seconds after start, so a poll
  // at 5,999 ms says pending and one at 6,000 ms says approved.
  const bool approved = now - pairing->second.startedAt >= 6'000;
  if (step == "poll")
    return ok(approved ? Json{{"phase", "approved"}, {"groupName", groups_.front().second}} : Json{{"phase", "pending"}});
  if (step == "finish") {
    if (!approved) return fail(409, "The phone has not approved this computer yet.");
    const std::string name = body.value("pcName", "");
    if (name.empty() || name.size() > 400) return fail(400, "Enter a name.");
    const std::string code = token("twe_");
    // The chosen name becomes the site name tied to the code, and enrollHost compares against
    // exactly this text.
    pairingCodes_[code] = name;
    // Copied first, because the erase below destroys the pairing that holds it.
    const std::string pc = pairing->second.pcName;
    pairings_.erase(pairing);
    return ok(Json{{"code", code}, {"siteName", name}, {"pcName", pc}});
  }
  return fail(404, "Not found.");
}

// Finds the enrolled computer whose token the request carries. The pointer leads into computers_,
// so the caller must hold data_ before calling and for as long as it uses the result.
DemoService::Computer* DemoService::hostOf(const RecordedRequest& r) {
  const auto header = r.headers.find("authorization");
  const std::string bearer = "Bearer ";
  const std::string credential =
      header != r.headers.end() && header->second.starts_with(bearer) ? header->second.substr(bearer.size()) : std::string();
  // Simulated computers have an empty hostToken, so an empty credential must never get as far as
  // the comparison; the search itself skips empty tokens too.
  if (credential.empty()) return nullptr;
  auto computer = std::find_if(computers_.begin(), computers_.end(),
                               [&](const Computer& c) { return !c.hostToken.empty() && c.hostToken == credential; });
  return computer == computers_.end() ? nullptr : &*computer;
}

// Serves both the heartbeat and the sign-off. A body that is not JSON still counts as a sign of
// life; it only brings no details.
Reply DemoService::hostPresence(const RecordedRequest& r, bool offline) {
  std::lock_guard l(data_);
  Computer* computer = hostOf(r);
  if (computer == nullptr) return Reply::json(401, R"({"error":"unauthorized"})");
  auto body = Json::parse(r.body, nullptr, false);
  // A Host paused on its own computer says so in every beat; the console shows it paused.
  const bool paused = body.is_object() && body.contains("paused") && body["paused"].is_boolean() && body["paused"].get<bool>();
  // Going offline wins over a pause told in the same body.
  computer->state = offline ? "offline" : paused ? "paused" : "online";
  computer->lastHeartbeat = nowMillis();
  if (offline) return ok();
  // The beat says which Windows the Host runs; the console shows it.
  if (body.is_object() && body.contains("windowsVersion") && body["windowsVersion"].is_string()) {
    const std::string word = body["windowsVersion"].get<std::string>();
    // Only these words are taken over; any other leaves the version as it was.
    for (const char* known : {"server", "7", "8", "8.1", "10", "11", "unknown"})
      if (word == known) computer->windowsVersion = word;
  }
  Json reply = {{"device", {{"name", computer->pcName}, {"computerName", computer->pcName}, {"groups", Json::array()}}}};
  // An agent that speaks a presence protocol beats at its pace and says when it stops.
  const int protocol = body.is_object() && body.contains("presenceProtocol") && body["presenceProtocol"].is_number_integer()
                           ? body["presenceProtocol"].get<int>()
                           : 0;
  // Protocol 2 is told to beat every 5 seconds and protocol 1 every 10, both well inside the 75
  // seconds stateOf allows. Any other value gets no presence part.
  if (protocol == 1 || protocol == 2)
    reply["presence"] = {{"protocol", protocol}, {"token", randomUuid()}, {"intervalSeconds", protocol == 2 ? 5 : 10}};
  // A request the console made of this Host goes first; otherwise the configuration wake.
  if (auto command = modules_.takeHostCommand(computer->id, nowMillis()); !command.is_null()) reply["folderCommand"] = command;
  else if (auto wake = modules_.configurationWake(computer->id, nowMillis()); !wake.is_null()) reply["folderCommand"] = wake;
  return ok(reply);
}

void DemoService::installDemoRoutes() {
  auto& f = fixture();
  // An agent authenticates with its Host token alone, which no device key proves; every
  // other request still passes the sessions' proof check.
  f.setGate([this](const RecordedRequest& r) -> std::optional<Reply> {
    // No answer from the gate lets the request through to its handler, where hostOf checks the
    // token; the two enrollment calls check a code instead. The paths under /api/host-pairing/ do
    // not begin with this prefix and so still need the device proof.
    if (r.path.starts_with("/api/hosts/")) return std::nullopt;
    return checker().check(r);
  });
  f.on("POST", "/api/hosts/enrollment-info", [this](const RecordedRequest& r) { return enrollmentInfo(r); });
  f.on("POST", "/api/hosts/enroll", [this](const RecordedRequest& r) { return enrollHost(r); });
  for (const char* step : {"start", "poll", "finish", "cancel"})
    f.on("POST", std::string("/api/host-pairing/") + step, [this, step = std::string(step)](const RecordedRequest& r) { return hostPairing(r, step); });
  f.on("POST", "/api/hosts/heartbeat", [this](const RecordedRequest& r) { return hostPresence(r, false); });
  f.on("POST", "/api/hosts/offline", [this](const RecordedRequest& r) { return hostPresence(r, true); });
  // The backup module of an enrolled Host: its configuration and the reports it sends back.
  f.on("GET", "/api/hosts/modules", [this](const RecordedRequest& r) {
    std::lock_guard l(data_);
    Computer* computer = hostOf(r);
    if (computer == nullptr) return Reply::json(401, R"({"error":"unauthorized"})");
    return ok(modules_.hostModules(computer->id, nowMillis()));
  });
  for (const char* kind : {"status", "process", "checks", "activity"}) {
    f.on("POST", std::string("/api/hosts/modules/dunmere/") + kind, [this, kind = std::string(kind)](const RecordedRequest& r) {
      std::lock_guard l(data_);
      Computer* computer = hostOf(r);
      if (computer == nullptr) return Reply::json(401, R"({"error":"unauthorized"})");
      modules_.hostReport(computer->id, kind, Json::parse(r.body, nullptr, false), nowMillis());
      return ok(Json::object());
    });
  }
  // The Host's answers to the requests the console made of it, and the poll through which
  // it takes them between its heartbeats. The poll answers at once: the agent asks again a
  // second later, so a request reaches it within about a second.
  f.on("POST", "/api/hosts/modules/dunmere/actions", [this](const RecordedRequest& r) {
    std::lock_guard l(data_);
    Computer* computer = hostOf(r);
    if (computer == nullptr) return Reply::json(401, R"({"error":"unauthorized"})");
    modules_.actionReport(computer->id, Json::parse(r.body, nullptr, false), nowMillis());
    return ok(Json::object());
  });
  f.on("POST", "/api/hosts/modules/dunmere/folders", [this](const RecordedRequest& r) {
    std::lock_guard l(data_);
    Computer* computer = hostOf(r);
    if (computer == nullptr) return Reply::json(401, R"({"error":"unauthorized"})");
    modules_.folderReport(computer->id, Json::parse(r.body, nullptr, false));
    return ok(Json::object());
  });
  f.on("GET", "/api/hosts/modules/dunmere/folder-command", [this](const RecordedRequest& r) {
    std::lock_guard l(data_);
    Computer* computer = hostOf(r);
    if (computer == nullptr) return Reply::json(401, R"({"error":"unauthorized"})");
    // Takes from the same queue as the heartbeat, so a command goes to whichever asks first. With
    // nothing waiting, the command is null.
    return ok(Json{{"command", modules_.takeHostCommand(computer->id, nowMillis())}});
  });
  f.on("POST", "/api/hosts/modules/dunmere/upload-selection", [this](const RecordedRequest& r) {
    std::lock_guard l(data_);
    Computer* computer = hostOf(r);
    if (computer == nullptr) return Reply::json(401, R"({"error":"unauthorized"})");
    auto selection = modules_.uploadSelection(computer->id, Json::parse(r.body, nullptr, false));
    if (selection.is_null()) return Reply::json(409, R"({"error":"site changed"})");
    return ok(selection);
  });
  f.on("GET", "/api/sign-in/options", [](const RecordedRequest&) {
    return Reply::json(200, R"({"harrowby":false,"emailSignIn":false})");
  });
  f.on("POST", "/api/login", [this](const RecordedRequest& r) { return login(r); });
  f.on("GET", "/api/me", [this](const RecordedRequest& r) {
    const DemoUser* user = userOf(r);
    if (!user) return Reply::json(401, R"({"error":"unauthorized"})");
    const bool admin = user->role == "admin";
    Json caps = Json::object();
    // An administrator gets everything and anybody signed in may rename computers and manage
    // modules. The end_user_admin level adds manageUsers, so the built-in technician has two of
    // these and the group administrator three.
    for (const char* name : {"addComputer", "manageUsers", "tendline", "manageModules", "updateHost", "shareComputer",
                             "shareGroup", "manageGroups", "renameComputer", "deleteComputer"})
      caps[name] = admin || std::string(name) == "renameComputer" || std::string(name) == "manageModules" ||
                   (std::string(name) == "manageUsers" && user->userLevel == "end_user_admin");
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
  // The order matters: the connect call shares its prefix with the other device calls and has to
  // be tried first, and the administration routes come last before the 404.
  f.onUnmatched([this](const RecordedRequest& r) {
    const std::string prefix = "/api/devices/", suffix = "/connect";
    // The length test asks for an id between prefix and suffix. In /api/devices/connect one slash
    // would serve both as the prefix's end and the suffix's start; its 20 characters are fewer
    // than 13 + 8, and the subtraction below would wrap around.
    if (r.method == "POST" && r.path.starts_with(prefix) && r.path.ends_with(suffix) &&
        r.path.size() > prefix.size() + suffix.size()) {
      std::string id = r.path.substr(prefix.size(), r.path.size() - prefix.size() - suffix.size());
      if (id.find('/') == std::string::npos) return connect(r, id);
    }
    if (r.path.starts_with(prefix)) {
      const std::string tail = r.path.substr(prefix.size());
      const auto slash = tail.find('/');
      // Needs a non-empty id and something after it; otherwise the path goes on to the handlers
      // below.
      if (slash != std::string::npos && slash > 0) return deviceCall(r, tail.substr(0, slash), tail.substr(slash + 1));
    }
    const std::string tendline = "/api/tendline/";
    if (r.path.starts_with(tendline)) return tendlineCall(r, r.path.substr(tendline.size()));
    const std::string backups = "/api/modules/dunmere/sites/";
    if (r.method == "GET" && r.path.starts_with(backups) && r.path.ends_with("/download")) {
      if (!userOf(r)) return Reply::json(401, R"({"error":"unauthorized"})");
      // sites/<site>/backups/<backup>/download
      const std::string tail = r.path.substr(backups.size());
      const auto mid = tail.find("/backups/");
      const std::string site = mid == std::string::npos ? "" : tail.substr(0, mid);
      const std::string rest = mid == std::string::npos ? "" : tail.substr(mid + 9);
      // Both "/backups/" and "/download" are 9 characters long. From s1/backups/b7/download the
      // site is s1, the rest is b7/download, and cutting its last 9 leaves b7. A path without the
      // middle part gives two empty names.
      const std::string backup = rest.size() > 9 ? rest.substr(0, rest.size() - 9) : "";
      std::lock_guard l(data_);
      if (!modules_.knowsBackup(site, backup)) return fail(404, "This backup is not available.");
      return Reply(200, demoBackupArchive(), "application/zip");
    }
    if (r.path.starts_with("/api/admin/host-updates")) {
      const DemoUser* user = userOf(r);
      if (!user) return Reply::json(401, R"({"error":"unauthorized"})");
      if (user->role != "admin") return fail(403, "Only an administrator can update Hosts.");
      auto body = Json::parse(r.body.empty() ? "{}" : r.body, nullptr, false);
      std::lock_guard l(data_);
      // When this is not a rollout call, the request goes on to admin_; the lock ends with this
      // block, before admin_ is asked.
      if (auto answered = hostManagement_.rolloutCall(r.method, r.path, body, managedFleet())) return *answered;
    }
    if (admin_) {
      if (auto answered = admin_->route(r)) return *answered;
    }
    return Reply(404, R"({"error":"Not found."})");
  });
}

// Goes straight to the modules, with no session check, and does not refresh the computer's own
// dunmere flag as deviceCall does.
std::optional<Reply> DemoService::modulesCallForTesting(const std::string& method, const std::string& deviceId, const std::string& rest,
                                                       const Json& body) {
  std::lock_guard l(data_);
  return modules_.call(method, deviceId, rest, body, nowMillis());
}

// Offers a call on one computer to the modules first, then to hostManagement_, and only then to
// the group, rename and revoke calls below. Each of the first two returns nothing for a path that
// is not its own.
Reply DemoService::deviceCall(const RecordedRequest& r, const std::string& deviceId, const std::string& rest) {
  const DemoUser* user = userOf(r);
  if (!user) return Reply::json(401, R"({"error":"unauthorized"})");
  const bool admin = user->role == "admin";
  auto body = nlohmann::json::parse(r.body.empty() ? "{}" : r.body, nullptr, false);
  std::lock_guard l(data_);
  auto computer = std::find_if(computers_.begin(), computers_.end(), [&](const Computer& c) { return c.id == deviceId; });
  if (computer == computers_.end()) return fail(404, "This computer is no longer available.");
  const bool get = r.method == "GET", post = r.method == "POST";
  {
    // The modules answer as the service and the Host's agent would.
    auto ordered = Json::parse(r.body.empty() ? "{}" : r.body, nullptr, false);
    const auto fleet = managedFleet();
    // Can't stay null past the loop: the computer was found just above and data_ has been held
    // since, so the fleet contains the same id.
    const ManagedComputer* managed = nullptr;
    for (const auto& m : fleet)
      if (m.id == deviceId) managed = &m;
    if (auto reply = modules_.call(r.method, deviceId, rest, ordered, nowMillis())) {
      // A module call may have switched the site on or off, and devices() reads the computer's own
      // flag, so it is brought into line after every call the modules answer.
      computer->dunmere = modules_.enabled(deviceId);
      // The module list is the one reply that both parts share: hostManagement_ adds its share to
      // what the modules answered before it goes out.
      if (get && rest == "modules" && reply->status == 200) {
        auto list = Json::parse(reply->body, nullptr, false);
        hostManagement_.patchModuleList(*managed, list);
        return ok(list);
      }
      return *reply;
    }
    if (auto reply = hostManagement_.deviceCall(r.method, *managed, rest, ordered, fleet, nowMillis())) return *reply;
  }
  if (get && rest == "groups") {
    Json list = Json::array();
    for (const auto& [id, name] : groups_) list.push_back(Json{{"id", id}, {"name", name}, {"selected", id == computer->groupId}});
    return ok(Json{{"groups", list}});
  }
  if (post && rest == "groups") {
    if (!body.is_object() || !body.contains("groupIds") || !body["groupIds"].is_array()) return fail(400, "Choose groups.");
    // A computer has one group here, so the first string in the list is taken and the rest
    // ignored. A list without strings changes nothing and still gets a good reply.
    for (const auto& g : body["groupIds"])
      if (g.is_string()) {
        computer->groupId = g.get<std::string>();
        break;
      }
    return ok();
  }
  if (post && rest == "rename") {
    const std::string name = body.is_object() ? body.value("name", "") : "";
    if (name.empty() || name.size() > 400) return fail(400, "Enter a name.");
    computer->siteName = name;
    return ok();
  }
  if (post && rest == "revoke") {
    if (!admin) return fail(403, "Only an administrator can delete computers.");
    // The erase ends the use of computer, so nothing may touch it afterwards. The Host's token
    // goes with it, and its next heartbeat gets 401.
    computers_.erase(computer);
    return ok();
  }
  return fail(404, "Not found.");
}

// Plays a support request through: a number opens it, polls move it on, connect trades it for a
// connection with a link, and the connection can then be asked for its state.
Reply DemoService::tendlineCall(const RecordedRequest& r, const std::string& rest) {
  if (!userOf(r)) return Reply::json(401, R"({"error":"unauthorized"})");
  std::lock_guard l(data_);
  if (r.method == "POST" && rest == "request") {
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    const std::string code = body.is_object() ? body.value("code", "") : "";
    if (code.size() != 8) return fail(400, "Enter the eight-digit number.");
    if (code == "00000000")
      return Reply::json(404, R"({"code":"CODE_UNAVAILABLE","error":"That Tendline number is not open. Ask the customer to check it."})");
    const std::string id = randomUuid();
    tendlinePolls_[id] = 0;
    return ok(Json{{"requestId", id}});
  }
  const std::string requests = "requests/";
  if (rest.starts_with(requests)) {
    std::string id = rest.substr(requests.size());
    std::string action;
    // Splits "<id>/<action>"; with no slash the action stays empty, which marks a poll.
    if (auto slash = id.find('/'); slash != std::string::npos) {
      action = id.substr(slash + 1);
      id = id.substr(0, slash);
    }
    auto it = tendlinePolls_.find(id);
    if (it == tendlinePolls_.end()) return fail(404, "The support request ended.");
    if (r.method == "GET" && action.empty()) {
      // The count before the increase decides the answer, so progress depends on polls and not on
      // time: the first says waiting, the second approved but not ready, the third and later ones
      // ready.
      const int n = it->second++;
      if (n < 1) return ok(Json{{"ready", false}, {"state", "waiting"}});
      if (n < 2) return ok(Json{{"ready", false}, {"state", "approved"}});
      return ok(Json{{"ready", true}, {"state", "approved"}});
    }
    if (r.method == "POST" && action == "cancel") {
      tendlinePolls_.erase(it);
      return ok();
    }
    if (r.method == "POST" && action == "connect") {
      const std::string target = "518000777", connection = randomUuid();
      tendlineConnections_[connection] = "active";
      // The request ends once it has become a connection, so a later poll of the same id gets 404.
      tendlinePolls_.erase(it);
      const std::string link = "tarnwicktechnician://" + target + "/r@" + host() + ":21216?key=" +
                               percentEncode(serverKey() + "~" + token(prefixes().route)) + "&password=" + token(prefixes().control);
      return ok(Json{{"target", target}, {"connectionId", connection}, {"launchUrl", link}});
    }
  }
  const std::string connections = "connections/";
  if (r.method == "GET" && rest.starts_with(connections)) {
    auto it = tendlineConnections_.find(rest.substr(connections.size()));
    if (it == tendlineConnections_.end()) return fail(404, "This Tendline connection is unknown.");
    Json reply = {{"state", it->second}};
    if (it->second == "ended") reply["reason"] = "tendline_customer_closed";
    return ok(reply);
  }
  return fail(404, "Not found.");
}

}  // namespace tarnwick::webservice
