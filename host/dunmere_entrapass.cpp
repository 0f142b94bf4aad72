/*
 * Finds out whether EntraPass is installed on this machine, which serial numbers its registry keys
 * hold, and whether its workstation program runs, asking for a start in the console user's session
 * when it does not. Presence and serials can be read in-process from registry and disk, or asked
 * of a child run of this same executable whose strict JSON answer is parsed under a time budget.
 * The process watch is a loop: it takes the latest module, decides whether a check is due, fetches
 * the configuration afresh, checks and then reports. Its last observation sits in one
 * mutex-guarded slot that is replaced whole, so a reader keeps the snapshot it took.
 */
#include "host/dunmere_entrapass.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "host/dunmere_powershell.h"
#include "host/dunmere_status.h"
#include "host/service_request.h"
#include "host/sessionfs/access.h"
#include "platform/fs/share_mode.h"
#include "platform/fs/windows_paths.h"
#include "platform/process/child_process.h"
#include "platform/process/process_list.h"
#include "platform/session/console_session.h"
#include "platform/session/token_details.h"
#include "platform/session/user_environment.h"
#include "platform/session/user_launch.h"
#include "base/strings/ascii.h"

namespace tarnwick::host {
namespace {

// UTF-16LE code units to UTF-8; nothing for an odd size or a broken surrogate pair.
std::optional<std::string> fromUtf16(std::string_view bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::string out;
  auto unitAt = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) | (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8);
  };
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    std::uint32_t cp = unitAt(i);
    // A low surrogate met here is unpaired, because the branch below steps over the second unit of
    // a valid pair.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return std::nullopt;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // i + 3 is the last byte of the following unit, so a high surrogate at the very end fails
      // instead of reading past the buffer.
      if (i + 3 >= bytes.size()) return std::nullopt;
      const std::uint32_t low = unitAt(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // Units D83D DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra i += 2 then skips
      // the low unit.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    // The code point picks the UTF-8 length: 0xE9 falls in the two-byte range and becomes C3 A9.
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// A registry string value as text without its terminating NUL(s).
std::string registryText(const platform::registry::Value& v) {
  // Other value kinds and undecodable text both come back empty. Variables inside an expandable
  // string are left as they stand.
  if (v.kind != platform::registry::kString && v.kind != platform::registry::kExpandString) return {};
  auto text = fromUtf16(v.bytes);
  if (!text) return {};
  while (!text->empty() && text->back() == '\0') text->pop_back();
  return *text;
}

// The backslash is required: "C:\" passes, while "C:" and "C:data" do not.
bool drivePath(std::string_view p) {
  return p.size() >= 3 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':' && p[2] == '\\';
}

// "C:\a\b" gives "C:\a", and "C:\a" gives "C:\" with its backslash, since a bare "C:" is not the
// drive's root. A drive root is its own parent, so a loop that climbs with this needs its own end
// test.
std::string parentOf(std::string_view path) {
  const auto at = path.rfind('\\');
  if (at == std::string_view::npos) return std::string(path);
  if (at == 2) return std::string(path.substr(0, 3));
  return std::string(path.substr(0, at));
}

std::string nameOf(std::string_view path) {
  const auto at = path.rfind('\\');
  return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

// A regular file at the path itself (a link, folder or device there does not count).
bool regularFileAt(const std::string& windowsPath) {
  // Only whether the path can be mapped matters here; the lookup below takes the Windows form.
  auto host = platform::fs::toHostPath(windowsPath);
  if (!host) return false;
  auto info = sessionfs::lstatWindowsPath(windowsPath);
  return info && info->isRegular() && info->reparseTag == 0;
}

// Shared between a waiting caller and a detached task, so it is held by shared_ptr and outlives
// whichever ends first. `value` is touched only under `mu`. The _any condition variable is needed
// for a wait that also takes a stop token.
template <class T>
struct oneAnswer {
  std::mutex mu;
  std::condition_variable_any cv;
  std::optional<T> value;
};

Error probeError(const std::string& text) { return fail(text).error(); }

// A child's answer: one JSON value of any type, strictly read.
std::expected<base::Json, base::JsonError> parseAnswer(std::string_view text) {
  base::StrictJsonOptions options;
  // The size cap for serial output also bounds presence answers. An object is not required,
  // because the answers are a bare boolean or an array.
  options.maxBytes = kDunmereSerialOutput;
  options.requireObject = false;
  return base::parseStrict(text, options);
}

// Decodes each sequence to its code point and refuses malformed bytes and control characters. An
// empty string passes, so callers test for emptiness themselves.
bool validUtf8WithoutControls(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 1;
    std::uint32_t cp = c;
    if (c < 0x80) {
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses longer encodings than needed, surrogates and values past 0x10FFFF. C0 AF, for
    // example, decodes to 0x2F, which is below 0x80 and so should have been one byte.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    // Tab and line breaks count as controls too, so a text ending in a newline fails here if it
    // was not trimmed first.
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return false;
    i += len;
  }
  return true;
}

// Counts the bytes that are not continuation bytes, which equals the number of code points only
// for valid UTF-8; validate first.
std::size_t characters(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Runs the agent's own program with one verb under `ctx`, keeping at most `limit` bytes.
std::expected<std::string, Error> runOwnVerb(const platform::fs::Context& ctx, const std::string& program, const std::vector<std::string>& args, std::size_t limit) {
  platform::process::ProcessOptions options;
  const auto deadline = ctx.deadline().value_or(std::chrono::steady_clock::now() + kDunmereProbeBudget);
  // A deadline already passed would give a zero or negative timeout; 900 ms late, for example,
  // becomes 1 ms.
  options.timeout = std::max(std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
  options.stop = ctx.stopToken();
  options.maxOutputBytes = limit;
  auto run = platform::process::runProcess(program, args, options);
  if (!run) return std::unexpected(probeError(run.error().message));
  // Cut output is refused before the exit code is looked at, so a partial answer never reaches a
  // parser.
  if (run->outputCut) return std::unexpected(probeError("serial metadata output exceeds limit"));
  if (run->exitCode != 0) return std::unexpected(probeError("probe exited with " + std::to_string(run->exitCode)));
  return run->standardOutput;
}

}  // namespace

// Presence --------------------------------------------------------------------------------

std::vector<std::string> dunmereEntraPassRoots() {
  // Both value names are read from the 64-bit view. "C:\Program Files (x86)" yields "C:\Program
  // Files (x86)\Kantech\Server_SE". The folders are not checked for existence here, and an empty
  // list means no usable value was read.
  std::vector<std::string> roots;
  auto key = platform::registry::Key::openLocalMachine(platform::registry::View::Bits64, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion");
  if (!key) return roots;
  for (const char* name : {"ProgramFilesDir", "ProgramFilesDir (x86)"}) {
    auto v = key->value(name, 2048);
    if (!v) continue;
    const std::string text = registryText(*v);
    // Only drive-letter paths count. A network path or one beginning with an unexpanded variable
    // is skipped, and the other name still gets its turn.
    if (text.rfind("\\\\", 0) == 0 || !drivePath(text)) continue;
    roots.push_back(platform::fs::joinWindows(platform::fs::joinWindows(text, "Kantech"), "Server_SE"));
  }
  key->close();
  return roots;
}

// Tries the uninstall entries of both registry views first, then known program files; one hit is
// enough. Keys that cannot be opened or listed are passed over, so false means nothing was found,
// not that absence was proven.
bool platformDunmerePresence() {
  for (auto view : {platform::registry::View::Bits64, platform::registry::View::Bits32}) {
    const std::string uninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    auto key = platform::registry::Key::openLocalMachine(view, uninstall);
    if (!key) continue;
    auto names = key->subKeyNames(kDunmereUninstallNames);
    key->close();
    if (!names) continue;
    for (const auto& name : *names) {
      auto sub = platform::registry::Key::openLocalMachine(view, uninstall + "\\" + name);
      if (!sub) continue;
      auto display = sub->value("DisplayName", 4096);
      sub->close();
      // Matches the word anywhere in the display name and in any ASCII case, so edition and
      // version wording around it does not matter.
      if (display && base::asciiLower(registryText(*display)).find("entrapass") != std::string::npos) return true;
    }
  }
  for (const auto& root : dunmereEntraPassRoots()) {
    // The roots name the SE folder, so its parent is taken and each edition's folder is rebuilt
    // beside it. One of the twelve paths tried per root is "Server_CE\Bin\EpCEWorkstation.exe".
    const std::string kantech = parentOf(root);
    for (const char* edition : {"SE", "CE", "GE"}) {
      for (const char* sub : {"", "Bin"}) {
        for (const char* kind : {"Workstation.exe", "Server.exe"}) {
          std::string folder = platform::fs::joinWindows(kantech, std::string("Server_") + edition);
          if (*sub) folder = platform::fs::joinWindows(folder, sub);
          if (regularFileAt(platform::fs::joinWindows(folder, std::string("Ep") + edition + kind))) return true;
        }
      }
    }
  }
  return false;
}

// Waits for the probe at most `budget`, even if the probe itself hangs. The probe must therefore
// own whatever it uses, since its task may still be running after this returns.
std::expected<bool, Error> boundedDunmerePresence(std::stop_token stop, std::chrono::milliseconds budget, DunmerePresenceProbe probe) {
  auto answer = std::make_shared<oneAnswer<std::expected<bool, Error>>>();
  // A stop source of its own lets both the caller's stop and the deadline tell the probe to end;
  // the caller's token alone could not signal a timeout.
  std::stop_source own;
  std::stop_callback onStop(stop, [&own] { own.request_stop(); });
  const auto deadline = std::chrono::steady_clock::now() + budget;
  const platform::fs::Context ctx(own.get_token(), deadline);
  // The probe runs on a task of its own; a late answer stays in its one place and is dropped.
  std::thread([answer, ctx, probe = std::move(probe)] {
    auto r = probe(ctx);
    std::lock_guard lock(answer->mu);
    answer->value = std::move(r);
    answer->cv.notify_all();
  }).detach();
  std::unique_lock lock(answer->mu);
  // The wait returns the predicate's value, so an answer that is already there wins over a stop or
  // deadline arriving at the same moment.
  if (!answer->cv.wait_until(lock, stop, deadline, [&] { return answer->value.has_value(); })) {
    own.request_stop();
    return std::unexpected(probeError(stop.stop_requested() ? "presence probe cancelled" : "presence probe deadline exceeded"));
  }
  // Copied while the lock is still held.
  return *answer->value;
}

std::expected<bool, Error> dunmerePresenceChild(const platform::fs::Context& ctx) {
  const std::string self = platform::process::ownExecutable();
  if (self.empty()) return std::unexpected(probeError("own executable not found"));
  auto out = runOwnVerb(ctx, self, {"dunmere-presence-check"}, 4096);
  if (!out) return std::unexpected(out.error());
  // Surrounding whitespace such as a final newline is dropped; what is left must be exactly a JSON
  // true or false.
  auto value = parseAnswer(base::asciiTrim(*out));
  if (!value || !value->is_boolean()) return std::unexpected(probeError("presence probe answered no boolean"));
  return value->get<bool>();
}

std::expected<bool, Error> quickDunmerePresence(std::stop_token stop) { return boundedDunmerePresence(std::move(stop), kDunmereProbeBudget, dunmerePresenceChild); }

// Serial numbers ----------------------------------------------------------------------------

namespace {

// Puts a real registry key behind the interface that scanDunmereSerials walks, so the scan does
// not depend on the registry itself.
class windowsSerialKey final : public dunmereSerialKey {
 public:
  explicit windowsSerialKey(platform::registry::Key key) : key_(std::move(key)) {}
  platform::registry::Result<platform::registry::Value> readSerial(std::size_t buffer) override { return key_.value("SerialNumber", buffer); }
  platform::registry::Result<std::vector<std::string>> subKeyNames(std::size_t n) override { return key_.subKeyNames(n); }
  void close() override { key_.close(); }

 private:
  platform::registry::Key key_;
};

}  // namespace

// On success the caller owns the key; on failure the registry's error is passed on unchanged.
DunmereSerialOpener dunmereWindowsSerialKeys() {
  return [](platform::registry::View view, const std::string& path) -> platform::registry::Result<std::unique_ptr<dunmereSerialKey>> {
    auto key = platform::registry::Key::openLocalMachine(view, path);
    if (!key) return platform::fs::fail(key.error());
    return std::unique_ptr<dunmereSerialKey>(std::make_unique<windowsSerialKey>(std::move(*key)));
  };
}

// Turns a raw value into text: strings are decoded, and 4- or 8-byte numbers are written in
// decimal. Any other kind or size gives an empty string, which normalizeDunmereSerials later
// drops.
std::string decodeDunmereSerialValue(std::uint32_t kind, std::string_view bytes) {
  if (kind == platform::registry::kString || kind == platform::registry::kExpandString) {
    if (bytes.size() % 2 != 0 || bytes.size() > kDunmereSerialValueBytes) return {};
    auto text = fromUtf16(bytes);
    if (!text) return {};
    // One terminator is removed at most. A further NUL stays in the text and makes
    // normalizeDunmereSerials refuse it as a control character.
    if (!text->empty() && text->back() == '\0') text->pop_back();
    return *text;
  }
  if ((kind == platform::registry::kDword && bytes.size() == 4) || (kind == platform::registry::kQword && bytes.size() == 8)) {
    std::uint64_t n = 0;
    // The bytes are little-endian, so they are folded in from the last to the first: 39 30 00 00
    // becomes 0x3039, printed as "12345".
    for (std::size_t i = bytes.size(); i-- > 0;) n = (n << 8) | static_cast<unsigned char>(bytes[i]);
    return std::to_string(n);
  }
  return {};
}

// Keeps the first spelling of each serial in input order: " ab12 " followed by "AB12" leaves just
// "ab12". The list of folded forms exists only for that comparison.
std::vector<std::string> normalizeDunmereSerials(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  std::vector<std::string> seen;
  for (const auto& raw : values) {
    // The limit counts accepted serials; invalid, empty and repeated inputs use up no place.
    if (out.size() >= dunmereSerialLimit) break;
    // Checked before trimming and counting, because characters() relies on valid UTF-8.
    if (!validUtf8WithoutControls(raw)) continue;
    std::string v(base::asciiTrim(raw));
    if (v.empty() || characters(v) > dunmereSerialLength) continue;
    const std::string folded = base::asciiLower(v);
    if (std::find(seen.begin(), seen.end(), folded) != seen.end()) continue;
    seen.push_back(folded);
    out.push_back(std::move(v));
  }
  return out;
}

// Walks the vendor's key depth-first in the 32-bit view, then in the 64-bit view. The order
// matters when the serial limit cuts the list, as the 32-bit finds come first. A stop request ends
// the walk, and what was collected so far is still returned.
std::vector<std::string> scanDunmereSerials(std::stop_token stop, const DunmereSerialOpener& open) {
  std::vector<std::string> collected;
  for (auto view : {platform::registry::View::Bits32, platform::registry::View::Bits64}) {
    // Each view gets a fresh budget, shared by the whole recursion through the reference capture.
    // A key costs one unit even if it then fails to open.
    std::size_t budget = kDunmereSerialKeys;
    std::function<void(const std::string&, int)> visit = [&](const std::string& path, int depth) {
      if (stop.stop_requested()) return;
      if (budget == 0 || depth > kDunmereSerialDepth || path.size() > kDunmereSerialPathBytes) return;
      --budget;
      auto key = open(view, path);
      if (!key) return;
      if (auto v = (*key)->readSerial(kDunmereSerialValueBytes); v && v->bytes.size() <= kDunmereSerialValueBytes)
        collected.push_back(decodeDunmereSerialValue(v->kind, v->bytes));
      std::vector<std::string> names;
      // No names are asked for when the children could not be visited anyway, and never more than
      // the budget still allows.
      if (budget > 0 && depth < kDunmereSerialDepth) {
        if (auto n = (*key)->subKeyNames(budget)) names = std::move(*n);
      }
      (*key)->close();
      // The key is already closed here, so recursion does not pile up open keys. Sorting fixes the
      // visiting order, which matters because the budget may run out midway.
      std::sort(names.begin(), names.end());
      for (const auto& name : names) {
        // A backslash inside a name would make the joined path point at a different, deeper key.
        if (name.empty() || name.find('\\') != std::string::npos || name.find('\0') != std::string::npos || name.size() > kDunmereSerialNameBytes) continue;
        visit(path + "\\" + name, depth + 1);
      }
    };
    visit("SOFTWARE\\Kantech", 0);
  }
  return normalizeDunmereSerials(collected);
}

// Passes an empty stop token, so only the scan's key, depth and size limits bound it.
std::vector<std::string> platformDunmereSerialNumbers() { return scanDunmereSerials({}, dunmereWindowsSerialKeys()); }

std::expected<std::string, Error> runDunmereSerialCommand(const platform::fs::Context& ctx, const std::string& program, const std::vector<std::string>& arguments) {
  return runOwnVerb(ctx, program, arguments, kDunmereSerialOutput);
}

// Returns the child's raw output; boundedDunmereSerialNumbers does the parsing and checking.
std::expected<std::string, Error> quickDunmereSerialNumbers(const platform::fs::Context& ctx) {
  const std::string self = platform::process::ownExecutable();
  if (self.empty()) return std::unexpected(probeError("own executable not found"));
  return runDunmereSerialCommand(ctx, self, {"dunmere-serial-check"});
}

// Runs the probe on the calling thread, unlike boundedDunmerePresence, so a probe has to heed the
// context's deadline and stop itself. Each failure gives an empty list, which a caller cannot tell
// from a machine without serials.
std::vector<std::string> boundedDunmereSerialNumbers(std::stop_token stop, std::chrono::milliseconds budget, const DunmereSerialProbe& probe) {
  const platform::fs::Context ctx(stop, std::chrono::steady_clock::now() + budget);
  auto out = probe(ctx);
  // An answer that arrives after the context has ended is discarded.
  if (!out || !ctx.err() || out->size() > kDunmereSerialOutput) return {};
  auto value = parseAnswer(*out);
  if (!value || !value->is_array() || value->size() > dunmereSerialLimit) return {};
  std::vector<std::string> texts;
  for (const auto& item : *value) {
    // One item that is not a string voids the whole answer rather than just that item.
    if (!item.is_string()) return {};
    texts.push_back(item.get<std::string>());
  }
  return normalizeDunmereSerials(texts);
}

// Process watch ----------------------------------------------------------------------------

namespace {

std::mutex& processMu() {
  static std::mutex mu;
  return mu;
}

// Hands out a reference to the shared slot, so processMu() must be held for as long as that
// reference is used.
std::shared_ptr<const dunmereProcessObservation>& processSlot() {
  static std::shared_ptr<const dunmereProcessObservation> latest;
  return latest;
}

std::int64_t msOf(std::chrono::system_clock::time_point t) { return duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count(); }

}  // namespace

// Null until the first observation is published.
std::shared_ptr<const dunmereProcessObservation> latestDunmereProcess() {
  std::lock_guard lock(processMu());
  return processSlot();
}

void publishDunmereProcess(dunmereProcessObservation o) {
  // Built before the lock is taken, so the lock covers little more than the pointer's replacement.
  auto next = std::make_shared<const dunmereProcessObservation>(std::move(o));
  std::lock_guard lock(processMu());
  processSlot() = std::move(next);
}

// An interval outside 15 to 1440 minutes switches the check off instead of being clamped. Without
// an earlier check it is due at once; with one at 10:00 and 15 minutes, it is due from 10:15 on.
bool dunmereProcessDue(bool enabled, bool autoStart, std::int64_t minutes, std::optional<std::chrono::system_clock::time_point> last, std::chrono::system_clock::time_point now) {
  if (!enabled || !autoStart || minutes < 15 || minutes > 1440) return false;
  return !last || now - *last >= std::chrono::minutes(minutes);
}

// Looks for the published entry of this module with the same site and epoch and returns its backup
// edition trimmed and upper-cased, so " ce " becomes "CE". Empty means unknown.
std::string dunmereProcessEdition(const base::Json& pub, const dunmereHostModule& m) {
  if (!pub.is_object() || !pub.contains("modules") || !pub["modules"].is_array()) return {};
  for (const auto& entry : pub["modules"]) {
    if (!entry.is_object() || entry.value("id", base::Json()) != "dunmere") continue;
    if (!entry.contains("site") || !entry["site"].is_object()) continue;
    const auto& site = entry["site"];
    // A status belonging to another site or epoch says nothing about this module, so the search
    // goes on to the next entry.
    if (!site.contains("id") || site["id"] != m.siteId || !site.contains("epoch") || !site["epoch"].is_number() || site["epoch"] != m.epoch) continue;
    if (!entry.contains("status") || !entry["status"].is_object() || !entry["status"].contains("backupEdition") || !entry["status"]["backupEdition"].is_string())
      return {};
    std::string edition(base::asciiTrim(entry["status"]["backupEdition"].get<std::string>()));
    for (auto& c : edition)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return edition;
  }
  return {};
}

// Climbs from the path to the drive root and demands that each level exists and is neither a link
// nor another reparse point, since a redirected parent would lead the whole path elsewhere.
bool dunmereNoReparse(std::string_view path) {
  if (!drivePath(path)) return false;
  // Trailing backslashes are removed below, as "C:\a\" would otherwise have "C:\a" as its parent
  // and be looked up twice; the size test keeps "C:\" whole.
  std::string current(path);
  while (current.size() > 3 && current.back() == '\\') current.pop_back();
  for (;;) {
    auto info = sessionfs::lstatWindowsPath(current);
    if (!info || info->isLink() || info->reparseTag != 0 || (info->attributes & platform::fs::kAttrReparsePoint) != 0) return false;
    // Tested after the lookup, so the root itself has been checked as well.
    if (current.size() <= 3) return true;
    current = parentOf(current);
  }
}

// Accepts just one program, lying directly in one of the searched folders and bearing the
// workstation's name. Two hits are as unusable as none, because there would be no telling which to
// start.
std::optional<std::string> dunmereSearchAnswer(std::string_view answer, const std::vector<std::string>& folders) {
  auto list = parseAnswer(base::asciiTrim(answer));
  if (!list || !list->is_array() || list->size() != 1 || !(*list)[0].is_string()) return std::nullopt;
  std::string program = (*list)[0].get<std::string>();
  const std::string folder = parentOf(program);
  const bool inFolder = std::any_of(folders.begin(), folders.end(), [&](const std::string& f) { return platform::fs::equalsIgnoreCase(f, folder); });
  if (!inFolder || !platform::fs::equalsIgnoreCase(nameOf(program), kEntraPassWorkstation)) return std::nullopt;
  return program;
}

bool dunmereVerifyAnswer(std::string_view answer) { return base::asciiTrim(answer) == "valid"; }

// Goes from installation to signature, running processes, user session and finally launch; the
// first step that fails decides the returned state. No launch is tried before the program is
// verified and found not to be running.
std::string checkDunmereEntraPass(const platform::fs::Context& ctx) {
  const auto roots = dunmereEntraPassRoots();
  if (roots.empty()) return "installation-unverified";
  std::vector<std::string> folders;
  for (const auto& root : roots)
    for (const auto& f : {root, platform::fs::joinWindows(root, "Bin")})
      if (dunmereNoReparse(f)) folders.push_back(f);
  // The install roots are known, but neither the SE folder nor its Bin folder passed the link
  // check.
  if (folders.empty()) return "unsupported";
  auto search = dunmerePowerShell(ctx, dunmereEntraPassSearchScript(folders));
  if (!search) return "installation-unverified";
  const auto found = dunmereSearchAnswer(*search, folders);
  // The earlier check covered the folders only; this one includes the program file and looks at
  // its parents again.
  if (!found || !dunmereNoReparse(*found)) return "installation-unverified";
  const std::string& program = *found;
  const std::string folder = parentOf(program);
  auto host = platform::fs::toHostPath(program);
  if (!host) return "installation-unverified";
  // Held open against writers and deleters from the signature check to the start; both
  // the check and the start use this very handle.
  auto held = platform::fs::openReadShareOnly(host->string(), program);
  if (!held) return "installation-unverified";
  auto verified = dunmerePowerShell(ctx, dunmereEntraPassVerifyScript(program, held->fd()));
  if (!verified || !dunmereVerifyAnswer(*verified)) return "installation-unverified";

  auto snapshot = platform::process::processSnapshot();
  if (!snapshot) return "check-failed";
  const std::string hostProgram = host->string();
  for (const auto& p : *snapshot) {
    if (!ctx.err()) return "check-failed";
    if (!platform::fs::equalsIgnoreCase(p.exeName, nameOf(program))) continue;
    auto image = platform::process::processImagePath(p.pid);
    // A process with the same name whose path cannot be read might be the program, so the check
    // gives up rather than risk starting a second copy.
    if (!image) return "check-failed";
    if (platform::fs::equalsIgnoreCase(*image, hostProgram)) return "running";
  }
  if (!ctx.err()) return "check-failed";

  const auto& sessions = platform::session::sessions();
  const std::uint32_t session = sessions.activeConsoleSessionId();
  // Session 0 is where Windows runs services, not a user's desktop.
  if (session == 0 || session == platform::session::kNoConsoleSession) return "no-user-session";
  auto token = sessions.queryUserToken(session);
  if (!token) return "no-user-session";
  auto details = platform::session::tokenDetails(session);
  // The launch needs an ordinary user's token. Missing token details are treated like an elevated
  // token, so doubt also ends without a launch.
  if (token->isLocalSystem() || !details || details->elevated) return "launch-needs-user";
  auto environment = platform::session::userEnvironment(*token);
  if (!environment) return "launch-needs-user";
  auto workdir = platform::fs::toHostPath(folder);
  if (!workdir) return "launch-needs-user";
  platform::session::UserProcessLaunch launch;
  launch.program = hostProgram;
  launch.environment = std::move(*environment);
  launch.workingDirectory = workdir->string();
  launch.programFd = held->fd();
  if (!platform::session::startAsUser(*token, launch)) return "launch-needs-user";
  // Says only that the start call succeeded; whether the program stays up is seen by a later
  // check.
  return "launch-requested";
}

void reportDunmereProcess(std::stop_token stop, std::chrono::system_clock::time_point last, std::chrono::system_clock::time_point next, const dunmereHostModule& m,
                          const std::string& state) {
  // Published locally first, so the observation stands even if the configuration cannot be read or
  // the post fails. The post's result is ignored, and nothing is sent again from here.
  publishDunmereProcess(dunmereProcessObservation{m.siteId, m.epoch, state, msOf(last), msOf(next)});
  auto c = readConfig();
  if (!c) return;
  (void)post(std::move(stop), serviceClient(), c->Server, kDunmereProcessPath, c->HostToken,
             base::Json{{"siteId", m.siteId}, {"epoch", m.epoch}, {"processState", state}, {"processLastCheckAt", msOf(last)}, {"processNextCheckAt", msOf(next)}});
}

// Runs until stopped. `last` belongs to the site and epoch held beside it and lives only in this
// loop, so a restart makes a check due again.
void runDunmereProcess(std::stop_token stop, DunmereQueues& queues, const DunmereProcessDeps& deps) {
  base::Clock& clock = *deps.clock;
  std::string site;
  std::uint64_t epoch = 0;
  std::optional<std::chrono::system_clock::time_point> last;
  std::chrono::nanoseconds wait{0};
  while (!stop.stop_requested()) {
    // The first round does not wait. Later a queued request or the end of the tick wakes the loop;
    // a request only brings the look forward, as dunmereProcessDue still decides.
    if (wait > std::chrono::nanoseconds(0)) {
      (void)queues.dunmereProcessRequests.receiveFor(clock, wait, stop);
      if (stop.stop_requested()) return;
    }
    wait = kDunmereProcessTick;
    auto m = latestDunmereModule();
    if (!m) continue;
    // A different site or epoch starts its own schedule, so the old check time is forgotten and a
    // check may be due at once.
    if (m->siteId != site || m->epoch != epoch) {
      site = m->siteId;
      epoch = m->epoch;
      last.reset();
    }
    const auto now = clock.now();
    if (!dunmereProcessDue(m->enabled, m->settings.autoStartEntraPass, m->settings.processCheckMinutes, last, now)) continue;
    ConfigurationContext cc{stop, clock.monotonic() + kConfigurationBudget, &clock};
    // The module held in memory only shows that a check may be due; the fetched one must confirm
    // it before anything is started on the machine.
    auto fresh = fetchDunmereConfiguration(cc, false);
    if (!fresh || !*fresh) continue;
    const auto& f = **fresh;
    // Site, epoch and settings may have changed since the first look. `last` stays untouched here,
    // so the next round tries again.
    if (f.siteId != site || f.epoch != epoch || !f.enabled || !f.settings.autoStartEntraPass ||
        !dunmereProcessDue(f.enabled, f.settings.autoStartEntraPass, f.settings.processCheckMinutes, last, now))
      continue;
    const platform::fs::Context ctx(stop, clock.monotonic() + kDunmereProcessCheckTime, &clock);
    const std::string edition = dunmereProcessEdition(publicDunmere(), f);
    // Only a known CE or GE edition skips the check; an empty or other edition goes through it.
    const std::string state = edition == "CE" || edition == "GE" ? "unsupported" : (deps.check ? deps.check(ctx) : checkDunmereEntraPass(ctx));
    // The next time is counted from `now`, taken before the fetch and check, so their duration
    // does not stretch the interval.
    reportDunmereProcess(stop, now, now + std::chrono::minutes(f.settings.processCheckMinutes), f, state);
    // Set for each reported state, "check-failed" included, so a failed check waits the full
    // interval while a failed fetch is retried on the next round.
    last = now;
  }
}

}  // namespace tarnwick::host
