#pragma once
// The administration side of the demo service: the audit trail, signed-in sessions and
// technicians with their revocations, group activity, the access of users to computers
// with its revision, groups, host invitation links and sharing. Seeded so that the
// demo's administrator sees every page filled.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "outside/webservice/fixture.h"

namespace tarnwick::webservice {

class DemoService;

class AdminService {
 public:
  explicit AdminService(DemoService& service);

  // Answers the administration paths that carry an id (revocations, a computer's
  // sharing); nothing for any other path.
  std::optional<Reply> route(const RecordedRequest& r);

  // The access data's revision now (tests change it to make a save stale).
  std::string accessRevision() const;
  void bumpAccessRevision();
  // A change of the groups or computers that group activity covers.
  void bumpScopeRevision();

 private:
  struct AccessUser {
    std::string id, name, email;
    bool locked = false, disabled = false;
    std::string lockedReason;
  };
  using Json = nlohmann::ordered_json;

  void seed();
  void install();
  bool signedIn(const RecordedRequest& r);
  void note(const std::string& actor, const std::string& event, Json details);
  Reply audit(const RecordedRequest& r);
  Reply groupActivity(const RecordedRequest& r);
  Json accessData();
  Reply saveAccess(const RecordedRequest& r);
  Reply createGroup(const RecordedRequest& r);
  Reply createInvite(const RecordedRequest& r);
  Reply sharingComputer(const std::string& id);
  Reply share(const RecordedRequest& r);
  Json groupsWithCounts();

  DemoService& service_;
  mutable std::mutex mu_;
  std::vector<Json> events_;  // newest first
  std::vector<Json> sessions_, technicians_, connections_, invites_;
  std::vector<AccessUser> users_;
  std::set<std::pair<std::string, std::string>> access_;  // user id, computer id
  int accessRevision_ = 1;
  int scopeRevision_ = 1;
};

}  // namespace tarnwick::webservice
