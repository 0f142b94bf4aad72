#pragma once
// The file-transfer model of a session: both sides' folders and the transfer jobs.
#include <memory>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>

#include "app/models/file_fetcher.h"
#include "app/models/job_controller.h"
#include "base/json/strict_json.h"

namespace tarnwick::app::models {

class FFI;

class FileModel {
 public:
  explicit FileModel(std::weak_ptr<FFI> parent);

  JobController& jobController() { return *jobController_; }
  FileFetcher& fileFetcher() { return *fileFetcher_; }
  // The parent's session id; empty once the parent is gone.
  std::string sessionId() const;
  // Files dropped onto the session before it started; the file manager page sets them.
  std::vector<std::string> initialDroppedFiles;

  void receiveFileDir(const base::Json& event);
  void receiveEmptyDirs(const base::Json& event);
  void handleJobError(const base::Json& event);
  void postOverrideFileConfirm(const base::Json& event);
  void refreshAll();
  // The file-transfer session is ready once its peer described itself.
  void onReady();

 private:
  std::weak_ptr<FFI> parent_;
  std::unique_ptr<FileFetcher> fileFetcher_;
  std::shared_ptr<JobID> jobIDs_;
  std::unique_ptr<JobController> jobController_;
};

}  // namespace tarnwick::app::models
