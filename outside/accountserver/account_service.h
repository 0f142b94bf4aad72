#pragma once
// A stand-in of the remote-desktop project's account server on loopback HTTPS: seeded
// accounts (a plain password, an e-mail code and a two-factor code), their personal and
// shared address books, the device groups, users and devices they may reach, and a
// provider sign-in whose browser page lets a seeded account approve it. A legacy server
// (one whole book per account) is a mode of it. Every request is checked against the
// account behind its token and the right the account holds on the book it names. Connections
// get an audit GUID and may carry a note.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "outside/webservice/fixture.h"

namespace tarnwick::accountserver {

using Json = nlohmann::ordered_json;

struct AccountUser {
  std::string name;
  std::string displayName;
  std::string email;
  std::string password;
  // "": the password alone signs in; "email_check": a code sent by e-mail; "tfa_check": an
  // authenticator code.
  std::string verification;
  std::string code;  // the six-character code of the verification step
  bool admin = false;
  // The users list is refused to this account ("Admin required!").
  bool usersForbidden = false;
};

struct AccountOptions {
  std::vector<AccountUser> users;  // none: the seeded accounts with fresh passwords and codes
  bool legacy = false;             // one whole book per account, no personal-book call
  std::int64_t maxPeerOneAb = 0;   // per-book limit announced and enforced (0: none)
  int extraSharedBooks = 0;        // more books shared with every account, for paging
  int extraPeers = 0;              // more accessible devices, for paging
  std::vector<std::string> loginOptions = {"account", "oidc/github", "oidc/azure"};
};

class AccountService {
 public:
  explicit AccountService(AccountOptions options = {});

  webservice::Fixture& fixture() { return fixture_; }
  std::string origin() const { return fixture_.origin(); }
  const std::vector<AccountUser>& users() const { return users_; }

  // Approves a pending provider sign-in (the browser page's button) as `user`.
  bool approveProvider(const std::string& code, const std::string& user);
  // A token for `user`, as a login would issue it (for tests that start signed in).
  std::string issueToken(const std::string& user);
  // The book the server keeps for `user` under `bookName` ("My address book" for the
  // personal one; the legacy book in legacy mode), as {"guid", "peers", "tags"}.
  Json book(const std::string& user, const std::string& bookName);
  std::string legacyBookText(const std::string& user);

 private:
  struct Book {
    std::string guid, name, owner, note;
    Json info = Json::object();
    std::map<std::string, int> rules;  // user -> 1 read-only, 2 read/write, 3 full control
    Json peers = Json::array();
    Json tags = Json::array();  // [{"name", "color"}]
  };
  struct Provider {
    std::string op, id, uuid;
    std::string approvedBy;
  };
  struct Pending {
    std::string user, secret;
  };

  void seed(const AccountOptions& options);
  webservice::Reply route(const webservice::RecordedRequest& r);
  webservice::Reply login(const webservice::RecordedRequest& r);
  webservice::Reply bookCall(const webservice::RecordedRequest& r, const std::string& user);
  webservice::Reply legacyBook(const webservice::RecordedRequest& r, const std::string& user);
  webservice::Reply groupCall(const webservice::RecordedRequest& r, const std::string& user);
  webservice::Reply providerCall(const webservice::RecordedRequest& r);
  Json loginReply(const AccountUser& user);
  const AccountUser* userNamed(const std::string& name) const;
  std::optional<std::string> userOf(const webservice::RecordedRequest& r);
  Book* bookByGuid(const std::string& guid);
  int ruleOf(const Book& book, const std::string& user) const;

  bool legacy_ = false;
  std::int64_t maxPeerOneAb_ = 0;
  std::vector<std::string> loginOptions_;
  std::vector<AccountUser> users_;
  std::vector<Json> devices_;  // accessible devices in the /api/peers form
  std::vector<std::string> deviceGroups_;

  std::mutex mu_;
  std::map<std::string, std::string> tokens_;  // access token -> user name
  std::map<std::string, Pending> pending_;     // verification secret -> account
  std::map<std::string, Provider> providers_;  // provider sign-in code -> state
  std::vector<Book> books_;
  std::map<std::string, std::string> legacyBooks_;  // user -> book text
  // Declared last: its server thread calls into the members above until it stops.
  webservice::Fixture fixture_;
};

}  // namespace tarnwick::accountserver
