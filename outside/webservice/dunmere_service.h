#pragma once
// The web service's side of the backup module for tests, on a Fixture: the module
// configuration, candidate offers and completions over an in-memory record of backups,
// upload selection, retention grants and the report endpoints. Every endpoint answers
// as a service would unless a test scripts its own reply on the fixture (the latest
// registration wins).
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "outside/webservice/fixture.h"

namespace tarnwick::webservice {

inline constexpr const char* kModulesPath = "/api/hosts/modules";
inline constexpr const char* kDunmerePath = "/api/hosts/modules/dunmere/";

struct StoredBackup {
  std::string id;
  std::string setName;
  std::string manifestHash;
  std::string archiveHash;
  std::uint64_t bytes = 0;
  bool verified = false;
};

class DunmereService {
 public:
  // Makes the upload URL of a backup the service offers: (backup id, site id, archive
  // bytes) -> pre-signed URL.
  using UploadUrl = std::function<std::string(const std::string& id, const std::string& siteId, std::uint64_t bytes)>;

  explicit DunmereService(Fixture& fixture);

  // The reply of GET /api/hosts/modules: `top` (its "modules" replaced by the module
  // entry when one is set) gets "serverNow" = the present time unless it has one.
  void setConfiguration(nlohmann::json top);
  // The Dunmere module entry ("id" "dunmere" is added); null removes it.
  void setModule(nlohmann::json module);
  void setUploadUrl(UploadUrl url);
  // The headers every upload capability carries besides content-length.
  void setUploadHeaders(std::map<std::string, std::string> headers);

  std::vector<StoredBackup> backups() const;
  // The JSON bodies that arrived at one module endpoint ("candidates", "checks", ...).
  std::vector<nlohmann::json> bodiesOf(const std::string& endpoint) const;

 private:
  Reply modules();
  Reply candidate(const RecordedRequest& r);
  Reply complete(const RecordedRequest& r);
  Reply selection(const RecordedRequest& r);
  Reply retention(const RecordedRequest& r);

  Fixture& fixture_;
  mutable std::mutex mu_;
  nlohmann::json top_ = nlohmann::json::object();
  nlohmann::json module_;
  UploadUrl uploadUrl_;
  std::map<std::string, std::string> uploadHeaders_ = {{"if-none-match", "*"}};
  std::map<std::string, StoredBackup> byArchive_;
};

}  // namespace tarnwick::webservice
