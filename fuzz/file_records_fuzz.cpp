// The peer's side of file transfer: a folder listing as the core hands it over, the path
// rules that keep a download inside its folder, and the job events applied to the transfer
// list's rows with the status texts shown for them.
#include <string>

#include "app/models/file_records.h"
#include "app/models/job_controller.h"
#include "fuzz/fuzz_input.h"

namespace tarnwick::app::models {

namespace {

bool hasDotDot(const std::vector<std::string>& parts) {
  for (const auto& p : parts)
    if (p == "..") return true;
  return false;
}

void paths(std::string_view base, std::string_view path, std::string_view localRoot, bool windows) {
  (void)PathUtil::join(base, path, windows);
  (void)PathUtil::split(path, windows);
  (void)PathUtil::dirname(path, windows);
  (void)PathUtil::getOtherSidePath(base, path, windows, "C:\\Downloads", !windows);
  if (auto within = PathUtil::partsWithin(base, path, windows)) fuzz::check(!hasDotDot(*within), "a part within never climbs");
  // The download folder is the local pane's folder, which the core names too: any root,
  // drive-relative ("C:") and share-less ("\\\\server") ones among them.
  if (auto mapped = DownloadPaths::mapDirectory(base, path, localRoot, true, windows)) {
    fuzz::check(mapped->starts_with(localRoot), "a download stays under its folder");
    auto below = PathUtil::partsWithin(localRoot, *mapped, true);
    fuzz::check(below.has_value() && !hasDotDot(*below), "a mapped folder is within the download folder");
    auto asked = PathUtil::partsWithin(base, path, windows);
    fuzz::check(asked.has_value() && below->size() == asked->size(), "a mapped folder lies as deep as the peer's");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  const auto flags = in.byte();
  const bool windows = (flags & 1) != 0;
  const auto listingText = in.until('\n');
  const auto base = in.until('\n');
  const auto path = in.until('\n');
  // With the high bit of the first byte, the next line is the download folder.
  const auto root = (flags & 0x80) != 0 ? in.until('\n') : std::string_view("C:\\Downloads");
  paths(base, path, root, windows);

  JobController jobs(JobController::Hooks{});
  auto listing = FileDirectory::fromText(listingText);
  if (listing) {
    listing->format(windows, static_cast<SortBy>((flags >> 1) % 4));
    listing->changeSortStyle(static_cast<SortBy>((flags >> 3) % 4), (flags & 0x20) != 0);
    for (const auto& e : listing->entries) {
      (void)e->lastModified();
      (void)DownloadPaths::validName(e->name, windows);
      (void)PathUtil::validName(e->name, windows);
      if (e->isFile()) jobs.addTransferJob(*e, (flags & 0x40) != 0);
      else if (e->isDrive()) jobs.addDeleteFileJob(*e, false);
      else jobs.addDeleteDirJob(*e, false, e->size);
    }
  }

  // The rest: the job events the core sends, one JSON object a line.
  while (!in.rest().empty()) {
    const auto line = in.until('\n');
    auto event = base::parseStrict(line);
    if (!event) continue;
    // The session's event handler ends an event whose members (the name too) are of the
    // wrong type.
    try {
      const auto kind = event->value("name", std::string());
      if (kind == "job_progress") jobs.tryUpdateJobProgress(*event);
      else if (kind == "job_error") jobs.jobError(*event);
      else if (kind == "update_folder_files") jobs.updateFolderFiles(*event);
      else if (kind == "job_done") (void)jobs.jobDone(*event);  // nothing in it waits
    } catch (const std::exception&) {
    }
  }
  const Translator tr = [](const std::string& s) { return s; };
  for (auto row : jobs.jobTable()) {
    (void)row.percentText();
    (void)row.getStatus(tr);
  }
  return 0;
}

}  // namespace tarnwick::app::models
