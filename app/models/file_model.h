#pragma once
// The file-transfer model of a session: both sides' folders and the transfer jobs.
#include <memory>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>

#include "base/json/strict_json.h"

namespace tarnwick::app::models {

class FFI;

// The transfer jobs of a file-transfer session.
class JobController {
 public:
  void tryUpdateJobProgress(const base::Json& event);
  // True when both sides are to be read again.
  QCoro::Task<bool> jobDone(const base::Json& event);
  void loadLastJob(const base::Json& event);
  void updateFolderFiles(const base::Json& event);
};

class FileModel {
 public:
  explicit FileModel(std::weak_ptr<FFI> parent) : parent_(std::move(parent)) {}

  JobController& jobController() { return jobController_; }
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
  JobController jobController_;
};

}  // namespace tarnwick::app::models
