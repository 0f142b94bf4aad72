#pragma once
// Phone pairing: a computer that is not enrolled asks the web service for a pairing, shows
// its QR code and matching code, is approved on a phone (or by an invitation), is named,
// and enrolls in the background with the code the service hands out.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock/clock.h"
#include "base/json/strict_json.h"
#include "host/agent_error.h"
#include "host/enrollment.h"
#include "host/module_seams.h"
#include "host/service_request.h"

namespace tarnwick::host {

// The pending pairing, saved as phone-setup.json.
struct phoneSetup {
  std::string Owner;
  std::string PhoneURL;
  std::string PollToken;
  std::string PairCode;
  std::string PCName;
  std::int64_t ExpiresAt = 0;
  std::vector<std::string> QR;
  std::optional<enrollmentRequest> Enrollment;
};

base::Json phoneSetupToJson(const phoneSetup& s);
// Keys the record lacks are ignored; a known key of another type refuses the record.
Result<phoneSetup> phoneSetupFromJson(const base::Json& j);

bool validPhoneName(std::string_view name);
bool validPairingResponse(const phoneSetup& s, std::string_view server);
// An invitation token from a code or an invitation link of the service origin.
Result<std::string> parsePhoneInvitation(std::string_view text, std::string_view serviceOrigin);
// The service's prefix for `kind` followed by 43 URL-safe base64 characters.
bool tokenOfKind(std::string_view token, TokenKind kind);

struct PhoneSetupDeps {
  base::Clock* clock = &base::systemClock();
  std::string server;  // empty: the built-in service origin
  HttpClient client = serviceClient();
  std::function<Result<>(const std::string& requestPath)> enroll;  // empty: enroll()
  std::function<bool()> enrolled;                                  // empty: host.json has a token
  std::function<Result<std::string>()> hostName;                   // empty: the physical DNS name
};

// `phoneSetupManager`, the one per service process behind the control pipe.
class phoneSetupManager final : public PhonePairing {
 public:
  explicit phoneSetupManager(PhoneSetupDeps deps = {});
  ~phoneSetupManager() override;

  Result<base::Json> handle(const std::string& action, const std::string& name, const std::string& invitation, bool approve,
                            const std::string& owner) override;

  // Waits until no background enrollment runs; false past `limit`.
  bool waitUntilSettledForTesting(std::chrono::milliseconds limit);

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace tarnwick::host
