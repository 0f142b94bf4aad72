#pragma once
// The records in which the core reports each file operation of an incoming connection to
// the connection manager: a copy, a deletion or folder creation, and a rename. A missing or
// null member takes its default; a member of another JSON type makes the record unreadable.
#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "base/error/error.h"
#include "base/json/strict_json.h"

namespace tarnwick::app::models {

enum class FileLogCode { badRecord };
using FileLogError = base::Error<FileLogCode>;
template <class T>
using FileLogResult = std::expected<T, FileLogError>;

struct TransferJobRecordData {
  int64_t connId = 0;
  int64_t id = 0;  // a number or its decimal text; 0 when neither
  std::string dataSource;
  bool isRemote = false;  // a copy from the connected peer to this computer
  int64_t totalSize = 0;
  int64_t finishedSize = 0;
  int64_t transferred = 0;
  bool done = false;
  bool cancel = false;
  std::string error;  // "skipped" marks a skipped file

  static FileLogResult<TransferJobRecordData> fromJson(const base::Json& json);
};

struct FileActionLog {
  int64_t id = 0;
  int64_t connId = 0;
  std::string path;
  bool dir = false;

  static FileLogResult<FileActionLog> fromJson(const base::Json& json);
};

struct FileRenamenLog {
  int64_t connId = 0;
  std::string path;
  std::string newName;

  static FileLogResult<FileRenamenLog> fromJson(const base::Json& json);
};

// One file-log event: its record under "transfer" (one record or a list), "remove" and
// "create_dir", or "rename", looked up in that order, each as JSON text (or as the value).
struct FileLogPayload {
  enum class Kind { transfer, remove, createDir, rename };
  Kind kind = Kind::transfer;
  std::vector<TransferJobRecordData> transfers;
  FileActionLog action;
  FileRenamenLog rename;
};
FileLogResult<FileLogPayload> readFileLog(const base::Json& event);

}  // namespace tarnwick::app::models
