#pragma once
// The file-transfer log of the incoming connections.
#include "base/json/strict_json.h"

namespace tarnwick::app::models {

class CmFileModel {
 public:
  CmFileModel() = default;
  void onFileTransferLog(const base::Json&) {}
};

}  // namespace tarnwick::app::models
