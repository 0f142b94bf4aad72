/*
 * Reads the record of one file-log event out of JSON. readFileLog looks for the member that names
 * the kind of record, logMember hands it over as JSON whether it came as text or as a value, and
 * the matching fromJson checks it member by member. The read helpers let a missing or null member
 * keep its default but report one of another type, and that error ends the whole read.
 */
#include "app/models/file_log_records.h"

#include <charconv>
#include <optional>

namespace tarnwick::app::models {

namespace {

std::unexpected<FileLogError> bad(const std::string& key) {
  return std::unexpected(FileLogError{FileLogCode::badRecord, "file log member of another type: " + key});
}

// Reads one member into `out` unless it is missing or null; false when its type differs.
bool readInt(const base::Json& json, const char* key, int64_t& out) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return true;
  // Nothing is converted: 5 passes, while 5.0 and a quoted "5" are refused and leave `out`
  // unchanged.
  if (!it->is_number_integer()) return false;
  out = it->get<int64_t>();
  return true;
}
bool readText(const base::Json& json, const char* key, std::string& out) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}
bool readBool(const base::Json& json, const char* key, bool& out) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return true;
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

// The value's text form read as a decimal integer; 0 when it is not one.
int64_t recordId(const base::Json& json) {
  auto it = json.find("id");
  if (it == json.end() || it->is_null()) return 0;
  if (it->is_number_integer()) return it->get<int64_t>();
  // Anything but an integer goes through its text: "7" gives 7, while "7a", " 7", 7.5 and true
  // give 0, because the parse must start at the first character and reach the last. A number too
  // large for int64_t sets ec and also gives 0.
  const std::string text = it->is_string() ? it->get<std::string>() : it->dump();
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && ptr == text.data() + text.size() && !text.empty() ? value : 0;
}

}  // namespace

FileLogResult<TransferJobRecordData> TransferJobRecordData::fromJson(const base::Json& json) {
  if (!json.is_object()) return bad("(record)");
  TransferJobRecordData r;
  if (!readInt(json, "connId", r.connId)) return bad("connId");
  // The id cannot fail the record, unlike the other members: an unreadable one becomes 0.
  r.id = recordId(json);
  if (!readText(json, "dataSource", r.dataSource)) return bad("dataSource");
  if (!readBool(json, "isRemote", r.isRemote)) return bad("isRemote");
  if (!readInt(json, "totalSize", r.totalSize)) return bad("totalSize");
  if (!readInt(json, "finishedSize", r.finishedSize)) return bad("finishedSize");
  if (!readInt(json, "transferred", r.transferred)) return bad("transferred");
  if (!readBool(json, "done", r.done)) return bad("done");
  if (!readBool(json, "cancel", r.cancel)) return bad("cancel");
  if (!readText(json, "error", r.error)) return bad("error");
  return r;
}

FileLogResult<FileActionLog> FileActionLog::fromJson(const base::Json& json) {
  if (!json.is_object()) return bad("(record)");
  FileActionLog r;
  // Strict here, unlike a transfer's id: a quoted "7" rejects the record.
  if (!readInt(json, "id", r.id)) return bad("id");
  if (!readInt(json, "connId", r.connId)) return bad("connId");
  if (!readText(json, "path", r.path)) return bad("path");
  if (!readBool(json, "dir", r.dir)) return bad("dir");
  return r;
}

FileLogResult<FileRenamenLog> FileRenamenLog::fromJson(const base::Json& json) {
  if (!json.is_object()) return bad("(record)");
  FileRenamenLog r;
  if (!readInt(json, "connId", r.connId)) return bad("connId");
  if (!readText(json, "path", r.path)) return bad("path");
  if (!readText(json, "newName", r.newName)) return bad("newName");
  return r;
}

namespace {

// The value under `key`: parsed when it is JSON text.
std::optional<FileLogResult<base::Json>> logMember(const base::Json& event, const char* key) {
  // An absent key gives nullopt, so the caller tries the next kind; a string that does not parse
  // as JSON gives an error. Lists must pass as well, since transfers may come as one, hence no
  // object requirement. A null member counts as present and is refused later by fromJson.
  auto it = event.find(key);
  if (it == event.end()) return std::nullopt;
  if (!it->is_string()) return FileLogResult<base::Json>(*it);
  auto parsed = base::parseStrict(it->get_ref<const std::string&>(), {.requireObject = false});
  if (!parsed) return FileLogResult<base::Json>(std::unexpected(FileLogError{FileLogCode::badRecord, parsed.error().message}));
  return FileLogResult<base::Json>(std::move(*parsed));
}

}  // namespace

// The first kind found decides, in the order transfer, remove, create_dir, rename. A broken member
// is an error, not a reason to try the next kind.
FileLogResult<FileLogPayload> readFileLog(const base::Json& event) {
  FileLogPayload out;
  if (auto value = logMember(event, "transfer")) {
    if (!*value) return std::unexpected(value->error());
    out.kind = FileLogPayload::Kind::transfer;
    const auto& v = **value;
    // A list and a single record end up in the same vector. One bad item fails the whole event,
    // and an empty list succeeds with no transfers.
    if (v.is_array()) {
      for (const auto& item : v) {
        auto r = TransferJobRecordData::fromJson(item);
        if (!r) return std::unexpected(r.error());
        out.transfers.push_back(*r);
      }
    } else {
      auto r = TransferJobRecordData::fromJson(v);
      if (!r) return std::unexpected(r.error());
      out.transfers.push_back(*r);
    }
    return out;
  }
  // Both kinds carry the same record shape, so only the kind tells them apart in the payload.
  for (const auto& [key, kind] : {std::pair{"remove", FileLogPayload::Kind::remove},
                                  std::pair{"create_dir", FileLogPayload::Kind::createDir}}) {
    if (auto value = logMember(event, key)) {
      if (!*value) return std::unexpected(value->error());
      auto r = FileActionLog::fromJson(**value);
      if (!r) return std::unexpected(r.error());
      out.kind = kind;
      out.action = *r;
      return out;
    }
  }
  if (auto value = logMember(event, "rename")) {
    if (!*value) return std::unexpected(value->error());
    auto r = FileRenamenLog::fromJson(**value);
    if (!r) return std::unexpected(r.error());
    out.kind = FileLogPayload::Kind::rename;
    out.rename = *r;
    return out;
  }
  return std::unexpected(FileLogError{FileLogCode::badRecord, "file log without a record"});
}

}  // namespace tarnwick::app::models
