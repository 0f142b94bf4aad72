#include "app/models/file_model.h"

namespace tarnwick::app::models {

void JobController::tryUpdateJobProgress(const base::Json&) {}
QCoro::Task<bool> JobController::jobDone(const base::Json&) { co_return false; }
void JobController::loadLastJob(const base::Json&) {}
void JobController::updateFolderFiles(const base::Json&) {}

void FileModel::receiveFileDir(const base::Json&) {}
void FileModel::receiveEmptyDirs(const base::Json&) {}
void FileModel::handleJobError(const base::Json&) {}
void FileModel::postOverrideFileConfirm(const base::Json&) {}
void FileModel::refreshAll() {}
void FileModel::onReady() {}

}  // namespace tarnwick::app::models
