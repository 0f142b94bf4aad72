#pragma once
// How the engine talks to the web service about one staged set.
#include <map>
#include <string>

#include "host/dunmere/prepared.h"
#include "platform/fs/context.h"
#include "platform/fs/failure.h"

namespace tarnwick::dunmere {

using platform::fs::Context;
using platform::fs::Result;
using platform::fs::Status;

// A one-time permission to store one object: a pre-signed URL and the headers to send.
struct UploadCapability {
  std::string URL;
  std::map<std::string, std::string> Headers;
};

struct CandidateResponse {
  std::string BackupEdition;
  std::string BackupID;
  std::string State;  // "verified" or "pending"
  UploadCapability Upload;
};

class UploadBroker {
 public:
  virtual ~UploadBroker() = default;
  // Offers a staged set and learns the server's view of it.
  virtual Result<CandidateResponse> Candidate(const Context& ctx, const Prepared& prepared) = 0;
  // Reports a finished upload; success means the server has verified the stored copy.
  virtual Status Complete(const Context& ctx, const std::string& backupId) = 0;
};

}  // namespace tarnwick::dunmere
