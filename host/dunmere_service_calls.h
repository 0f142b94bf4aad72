#pragma once
// The backup worker's calls of the web service: the upload broker (candidate offers and
// completions), the upload selection and the retention inventory under the module's
// current authority.
#include <string>
#include <vector>

#include "base/json/strict_json.h"
#include "host/dunmere/package/prepare_config.h"
#include "host/dunmere/prepared.h"
#include "host/dunmere/retention/cleanup.h"
#include "host/dunmere/upload/upload_broker.h"
#include "host/dunmere_configuration.h"

namespace tarnwick::host {

inline constexpr const char* kDunmereCandidatesPath = "/api/hosts/modules/dunmere/candidates";
inline constexpr const char* kDunmereCompletePath = "/api/hosts/modules/dunmere/complete";
inline constexpr const char* kDunmereSelectionPath = "/api/hosts/modules/dunmere/upload-selection";
inline constexpr const char* kDunmereRetentionPath = "/api/hosts/modules/dunmere/retention-inventory";

// The offer of one staged set.
base::Json dunmereCandidatePayload(const dunmere::Prepared& p);

class HostDunmereBroker : public dunmere::UploadBroker {
 public:
  dunmere::Result<dunmere::CandidateResponse> Candidate(const dunmere::Context& ctx, const dunmere::Prepared& prepared) override;
  // Succeeds only when the service answers "verified".
  dunmere::Status Complete(const dunmere::Context& ctx, const std::string& backupId) override;
};

// The configuration read of the module's calls, bounded by the worker's context.
ConfigurationContext configurationContextOf(const dunmere::Context& ctx);

// The sets of `names` that the service lets this cycle upload.
dunmere::Result<std::vector<std::string>> selectDunmereUploads(const dunmere::Context& ctx, const dunmere::PrepareConfig& cfg,
                                                               const std::vector<std::string>& names);

// Local retention under a grant of the service; nothing happens unless the module allows
// deletion.
dunmere::Status cleanupDunmere(const dunmere::Context& ctx, const dunmere::PrepareConfig& cfg, const std::string& folder);

// A grant as the service sends it.
dunmere::CleanupGrant decodeCleanupGrant(const base::Json& reply);

}  // namespace tarnwick::host
