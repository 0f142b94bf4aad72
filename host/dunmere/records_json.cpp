/*
 * Turns records into JSON objects with fixed keys, writing most time fields through formatRfc3339.
 */
#include "host/dunmere/records_json.h"

#include <nlohmann/json.hpp>

namespace tarnwick::dunmere {

base::Json versionJson(const VersionRef& version) {
  // An absent version becomes JSON null, not an empty object, so readers must expect both forms.
  if (!version) return nullptr;
  base::Json j = base::Json::object();
  j["edition"] = version->Edition;
  j["fullVersion"] = version->FullVersion;
  j["evidence"] = version->Evidence;
  j["observedAt"] = formatRfc3339(version->ObservedAt);
  return j;
}

base::Json completionEvidenceJson(const CompletionEvidence& evidence) {
  base::Json j = base::Json::object();
  j["setName"] = evidence.SetName;
  j["completedAt"] = formatRfc3339(evidence.CompletedAt);
  j["source"] = evidence.Source;
  return j;
}

base::Json folderSummaryJson(const FolderSummary& summary) {
  base::Json j = base::Json::object();
  j["path"] = summary.Path;
  j["itemCount"] = summary.ItemCount;
  // Stored as the record holds it, without the formatRfc3339 call used for the other times.
  j["newestItemAt"] = summary.NewestItemAt;
  j["available"] = summary.Available;
  j["complete"] = summary.Complete;
  return j;
}

base::Json inspectionReadJson(const InspectionRead& read) {
  base::Json j = base::Json::object();
  j["received"] = read.Received;
  j["total"] = read.Total;
  j["files"] = read.Files;
  j["totalFiles"] = read.TotalFiles;
  j["lastProgressAt"] = formatRfc3339(read.LastProgressAt.utc());
  j["completed"] = read.Completed;
  return j;
}

base::Json retentionReadJson(const RetentionRead& read) {
  // Starts from the inspection object, so a key added there appears here too; a key reused below
  // would overwrite the inherited value.
  base::Json j = inspectionReadJson(read);
  j["stage"] = read.Stage;
  j["inspection"] = read.Inspection;
  j["cycleReceived"] = read.CycleReceived;
  j["cycleFiles"] = read.CycleFiles;
  return j;
}

}  // namespace tarnwick::dunmere
