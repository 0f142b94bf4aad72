#pragma once
// JSON forms of the engine's progress and folder records, keys in the records' order.
#include "base/json/strict_json.h"
#include "host/dunmere/completion_evidence.h"
#include "host/dunmere/inventory.h"
#include "host/dunmere/manifest.h"
#include "host/dunmere/version.h"

namespace tarnwick::dunmere {

base::Json versionJson(const VersionRef& version);  // null when absent
base::Json completionEvidenceJson(const CompletionEvidence& evidence);
base::Json folderSummaryJson(const FolderSummary& summary);
base::Json inspectionReadJson(const InspectionRead& read);
base::Json retentionReadJson(const RetentionRead& read);

}  // namespace tarnwick::dunmere
