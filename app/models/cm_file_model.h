#pragma once
// The file-transfer log of the incoming connections: the core's file-log records as they
// come; the connection manager's log view reads them.
#include <functional>
#include <string>
#include <vector>

#include "app/models/file_log_records.h"
#include "base/json/strict_json.h"

namespace tarnwick::app::models {

class CmFileModel {
 public:
  CmFileModel() = default;
  // Keeps a readable record; an unreadable one is dropped (and told to `onDropped`).
  void onFileTransferLog(const base::Json& event) {
    auto record = readFileLog(event);
    if (record) records.push_back(std::move(*record));
    else if (onDropped) onDropped("Failed to read the file log: " + record.error().message);
  }
  std::vector<FileLogPayload> records;
  std::function<void(const std::string&)> onDropped;
};

}  // namespace tarnwick::app::models
