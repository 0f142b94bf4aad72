// What the update program reads besides its metadata: a product's ready record in the
// stage cache, which names the staged release folder, and a request on the viewer-update
// pipe. The first byte picks the reader; the rest is the record or the request.
#include <string>

#include "base/json/strict_json.h"
#include "fuzz/fuzz_input.h"
#include "updater/stage_cache.h"
#include "updater/viewer_update_server.h"

namespace {

void readyRecord(std::string_view text) {
  // The root must exist: a record is only taken when its folder's parent is the root itself.
  static const std::filesystem::path root = [] {
    std::filesystem::path path = "/tmp/tarnwick-fuzz-cache/Tarnwick/Updates";
    std::filesystem::create_directories(path);
    return path;
  }();
  auto name = tarnwick::updater::readyRecordFolder(text, root);
  if (!name) return;
  // The folder is used as root / name: it must be one folder directly in the root.
  tarnwick::fuzz::check(!name->empty() && *name != "." && *name != ".." && name->find('/') == std::string::npos &&
                            name->find('\\') == std::string::npos,
                        "a ready record names a folder directly in the cache");
}

void pipeRequest(std::string_view text) {
  auto action = tarnwick::updater::viewerUpdateRequestAction(text);
  if (!action) return;
  // The request the viewer would send for that action reads back as it.
  tarnwick::base::Json again = tarnwick::base::Json::object();
  if (!action->empty()) again["action"] = *action;
  const std::string sent = tarnwick::base::dumpCompact(again);
  if (sent.size() <= tarnwick::updater::kMaxViewerRequestBytes)
    tarnwick::fuzz::check(tarnwick::updater::viewerUpdateRequestAction(sent) == action, "a request states its action again");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarnwick::fuzz::FuzzInput in(data, size);
  const auto which = in.byte() % 2;
  if (which == 0) readyRecord(in.rest());
  else pipeRequest(in.rest());
  return 0;
}
