/*
 * Keeps each service as a JSON record in a database folder, with a second file for its last
 * reported state. Starting a service forks a process, records it as start-pending, lets it run and
 * waits for its ready byte; from then on the service process writes its own state file. Status
 * queries compare that file with the live process, so a service that died is still reported as
 * stopped. The other operations build on those queries, and a deletion requested while a service
 * runs is completed by a later status call.
 */
#include "platform/services/service_manager.h"

#include "base/strings/ascii.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "base/files/atomic_file.h"
#include "base/json/strict_json.h"
#include "platform/fs/windows_paths.h"
#include "platform/process/process_list.h"
#include "platform/services/service_state_file.h"

extern char** environ;

namespace tarnwick::platform::services {
namespace {

constexpr std::size_t kRecordLimit = 64 * 1024;
// How long start waits for the ready byte before it kills the new process.
constexpr auto kStartTimeout = std::chrono::seconds(30);

ServiceError sysError(int code, std::string_view what) { return ServiceError{code, std::string(what) + ": " + std::strerror(code)}; }
ServiceError doesNotExist() { return ServiceError{kErrorServiceDoesNotExist, "The specified service does not exist as an installed service."}; }

// Names become file names in the database folder, so a slash or a name made of one or two dots
// must not pass: "a/b" is refused, "a.b-1" accepted.
bool validName(std::string_view name) {
  if (name.empty() || name.size() > 256) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
  }) && name != "." && name != "..";
}

// These words are stored on disk and compared again in recordFromJson, so a change here must be
// made there too.
std::string startTypeText(StartType t) {
  switch (t) {
    case StartType::automatic: return "automatic";
    case StartType::demand: return "demand";
    case StartType::disabled: return "disabled";
  }
  return "demand";
}

std::string recoveryText(RecoveryAction::Kind k) {
  switch (k) {
    case RecoveryAction::Kind::none: return "none";
    case RecoveryAction::Kind::restart: return "restart";
    case RecoveryAction::Kind::reboot: return "reboot";
    case RecoveryAction::Kind::runCommand: return "run-command";
  }
  return "none";
}

// The reader requires each of these keys. A key added to both sides makes records written earlier
// unreadable unless the reader accepts its absence.
base::Json recordToJson(const ServiceRecord& r) {
  base::Json j = base::Json::object();
  j["name"] = r.config.name;
  j["displayName"] = r.config.displayName;
  j["description"] = r.config.description;
  j["program"] = r.config.program;
  j["arguments"] = r.config.arguments;
  j["startType"] = startTypeText(r.config.startType);
  j["errorControl"] = r.config.errorControl == ErrorControl::ignore ? "ignore" : "normal";
  j["account"] = r.config.account;
  base::Json actions = base::Json::array();
  // Delays are stored in milliseconds, but the reset period below in seconds; the reader uses the
  // same units.
  for (const auto& a : r.recovery) actions.push_back(base::Json{{"kind", recoveryText(a.kind)}, {"delayMs", a.delay.count()}});
  j["recovery"] = actions;
  j["recoveryResetSeconds"] = r.recoveryResetPeriod.count();
  j["deletePending"] = r.deletePending;
  return j;
}

// A missing key or a value of the wrong type throws, and the catch turns it into one EINVAL error.
// Unknown words do not fail: they fall back to demand start, normal error control or no recovery
// action.
std::expected<ServiceRecord, ServiceError> recordFromJson(const base::Json& j) {
  ServiceError bad{EINVAL, "damaged service record"};
  try {
    ServiceRecord r;
    r.config.name = j.at("name").get<std::string>();
    r.config.displayName = j.at("displayName").get<std::string>();
    r.config.description = j.at("description").get<std::string>();
    r.config.program = j.at("program").get<std::string>();
    r.config.arguments = j.at("arguments").get<std::vector<std::string>>();
    auto st = j.at("startType").get<std::string>();
    r.config.startType = st == "automatic" ? StartType::automatic : st == "disabled" ? StartType::disabled : StartType::demand;
    r.config.errorControl = j.at("errorControl").get<std::string>() == "ignore" ? ErrorControl::ignore : ErrorControl::normal;
    r.config.account = j.at("account").get<std::string>();
    for (const auto& a : j.at("recovery")) {
      auto kind = a.at("kind").get<std::string>();
      RecoveryAction action;
      action.kind = kind == "restart" ? RecoveryAction::Kind::restart
                    : kind == "reboot" ? RecoveryAction::Kind::reboot
                    : kind == "run-command" ? RecoveryAction::Kind::runCommand
                                            : RecoveryAction::Kind::none;
      action.delay = std::chrono::milliseconds(a.at("delayMs").get<std::int64_t>());
      r.recovery.push_back(action);
    }
    r.recoveryResetPeriod = std::chrono::seconds(j.at("recoveryResetSeconds").get<std::int64_t>());
    r.deletePending = j.at("deletePending").get<bool>();
    return r;
  } catch (const std::exception&) {
    return std::unexpected(bad);
  }
}

std::expected<void, ServiceError> writeRecord(const std::filesystem::path& path, const ServiceRecord& r) {
  // Anyone may query a service, as on Windows; only the manager's account may change it.
  auto w = base::writeFileAtomic(path, base::dumpCompact(recordToJson(r)), 0644);
  if (!w) return std::unexpected(ServiceError{EIO, w.error().message});
  return {};
}

// Reaps `pid` when it is our own child that has ended, so it is not mistaken for alive.
std::optional<int> reapIfChild(pid_t pid) {
  int status = 0;
  // With WNOHANG, waitpid returns 0 for a child still running and -1 for a process that isn't our
  // child; both give nullopt. The value is the raw wait status, not an exit code.
  if (::waitpid(pid, &status, WNOHANG) == pid) return status;
  return std::nullopt;
}

// Quotes one argument by the Windows command-line rules, where backslashes are special only in
// front of a quote. An argument that is not empty and has no white space or quote is returned
// unchanged, so C:\a\b stays as it is.
std::string windowsQuote(std::string_view arg) {
  bool needs = arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string_view::npos;
  if (!needs) return std::string(arg);
  std::string out = "\"";
  // Backslashes are held back until the next character shows whether they must be doubled.
  std::size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    if (c == '"') {
      // Each held backslash is doubled and one more escapes the quote: one backslash and a quote
      // become three backslashes and a quote.
      out.append(slashes * 2 + 1, '\\');
    } else {
      out.append(slashes, '\\');
    }
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, '\\');
  out += '"';
  return out;
}

// The manager's own variables, which tell a service process who it is; any of them in the
// starter's environment is replaced.
constexpr std::string_view kOwnVariables[] = {"TARNWICK_SERVICE_NAME=", "TARNWICK_SERVICE_DB=", "TARNWICK_SERVICE_READY_FD="};
constexpr const char* kServiceFolder = "/";

// What every service starts with, whoever starts it: the system's search path, the home of
// the service account, the computer's Windows folders, and this computer's own settings (the
// TARNWICK_ variables that place its drives, pipes and accounts, and those of test builds).
// Nothing else of the starter's environment reaches a service.
std::vector<std::string> serviceEnvironment() {
  std::vector<std::string> out = {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                                  "SystemDrive=C:",
                                  "SystemRoot=C:\\Windows",
                                  "windir=C:\\Windows",
                                  "ProgramData=C:\\ProgramData",
                                  "ALLUSERSPROFILE=C:\\ProgramData",
                                  "ProgramFiles=C:\\Program Files"};
  // The home comes from the account database for the effective uid, not from the starter's HOME;
  // without an entry there, HOME is left out.
  if (const passwd* account = ::getpwuid(::geteuid()); account != nullptr && account->pw_dir != nullptr) out.push_back(std::string("HOME=") + account->pw_dir);
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view v(*e);
    if (!v.starts_with("TARNWICK_")) continue;
    // The names end in "=", so only exact names are dropped. start appends its own values
    // afterwards, which leaves one definition of each.
    if (std::any_of(std::begin(kOwnVariables), std::end(kOwnVariables), [&](std::string_view own) { return v.starts_with(own); })) continue;
    out.emplace_back(v);
  }
  return out;
}

// A path that starts with a slash is taken as a host path as it stands; anything else is
// translated from its Windows form.
std::expected<std::string, ServiceError> resolveProgram(const std::string& program) {
  if (program.starts_with("/")) return program;
  auto host = fs::toHostPath(program);
  if (!host) return std::unexpected(ServiceError{ENOENT, host.error().message()});
  return host->string();
}

}  // namespace

// Joins the quoted parts with single spaces. Program C:\My App\x.exe with the arguments -v and an
// empty string gives "C:\My App\x.exe" -v "".
std::string composeCommandLine(std::string_view program, const std::vector<std::string>& arguments) {
  std::string out = windowsQuote(program);
  for (const auto& a : arguments) out += " " + windowsQuote(a);
  return out;
}

std::filesystem::path defaultDatabaseDir() { return fs::systemRoot() / "ServiceManager"; }

ServiceManager::ServiceManager(std::filesystem::path databaseDir) : dir_(std::move(databaseDir)) {}

// Lower-casing makes names that differ only in case share one record, so "Web" and "web" are the
// same service.
std::filesystem::path ServiceManager::recordPath(std::string_view name) const { return dir_ / (base::asciiLower(name) + ".json"); }
std::filesystem::path ServiceManager::statePath(std::string_view name) const { return dir_ / (base::asciiLower(name) + ".state.json"); }

// Adds a record and refuses a name already present in any letter case. Permissions are set only
// when create_directories made the folder, so an existing folder keeps its own.
std::expected<void, ServiceError> ServiceManager::create(const ServiceConfig& config) {
  if (!validName(config.name)) return std::unexpected(ServiceError{123, "The service name is invalid."});
  std::error_code ec;
  namespace sfs = std::filesystem;
  // Readable by every account, whatever the umask, so that anyone can query services.
  if (sfs::create_directories(dir_, ec)) sfs::permissions(dir_, sfs::perms::owner_all | sfs::perms::group_read | sfs::perms::group_exec |
                                                                   sfs::perms::others_read | sfs::perms::others_exec, ec);
  if (ec) return std::unexpected(ServiceError{ec.value(), "create service database: " + ec.message()});
  if (std::filesystem::exists(recordPath(config.name), ec)) return std::unexpected(ServiceError{kErrorServiceExists, "The specified service already exists."});
  ServiceRecord r;
  r.config = config;
  return writeRecord(recordPath(config.name), r);
}

// Loads a record by name. An invalid name is reported as a service that doesn't exist, before a
// path is built from it. A missing file gives the same error, other read failures give EIO, and
// text that can't be parsed gives EINVAL.
std::expected<ServiceRecord, ServiceError> ServiceManager::query(std::string_view name) const {
  if (!validName(name)) return std::unexpected(doesNotExist());
  auto text = base::readFileLimited(recordPath(name), kRecordLimit);
  if (!text) {
    if (text.error().code == base::FileCode::notFound) return std::unexpected(doesNotExist());
    return std::unexpected(ServiceError{EIO, text.error().message});
  }
  auto j = base::parseStrict(*text);
  if (!j) return std::unexpected(ServiceError{EINVAL, "damaged service record"});
  return recordFromJson(*j);
}

// Replaces the whole configuration but keeps the recovery settings. The record is found by the
// name inside `config`, so this can't rename a service beyond changing its letter case.
std::expected<void, ServiceError> ServiceManager::changeConfig(const ServiceConfig& config) {
  auto r = query(config.name);
  if (!r) return std::unexpected(r.error());
  if (r->deletePending) return std::unexpected(ServiceError{kErrorServiceMarkedForDelete, "The specified service has been marked for deletion."});
  r->config = config;
  return writeRecord(recordPath(config.name), *r);
}

std::expected<void, ServiceError> ServiceManager::setRecovery(std::string_view name, const std::vector<RecoveryAction>& actions, std::chrono::seconds resetPeriod) {
  auto r = query(name);
  if (!r) return std::unexpected(r.error());
  r->recovery = actions;
  r->recoveryResetPeriod = resetPeriod;
  return writeRecord(recordPath(name), *r);
}

// Combines the stored state with a check of the live process. Although const, it has side effects:
// it reaps an ended child and removes the files of a service marked for deletion once its process
// is gone.
std::expected<ServiceStatus, ServiceError> ServiceManager::status(std::string_view name) const {
  auto record = query(name);
  if (!record) return std::unexpected(record.error());
  ServiceStatus out;
  auto state = readServiceState(statePath(name));
  // Without a readable state file the default status is returned; start depends on that default
  // counting as stopped.
  if (!state) return out;
  out = state->status;
  if (state->status.processId == 0) {
    out.state = ServiceState::stopped;
    return out;
  }
  // An ended child keeps its pid until it is reaped, so this must come before the process check.
  reapIfChild(state->status.processId);
  // The start time is compared as well because pids are reused: a new process with the old pid
  // must not pass for the service. If the file says running and the process is gone, the result is
  // stopped with kErrorProcessAborted; a reported stop keeps its own exit code.
  if (!processMatches(state->status.processId, state->processStartTime)) {
    // The process is gone: it either said it stopped or it died on its way.
    if (out.state != ServiceState::stopped) out.win32ExitCode = kErrorProcessAborted;
    out.state = ServiceState::stopped;
    out.processId = 0;
    out.acceptsStop = false;
    // Finishes a deletion that remove had to put off; later queries then say the service doesn't
    // exist.
    if (record->deletePending) {
      std::error_code ec;
      std::filesystem::remove(recordPath(name), ec);
      std::filesystem::remove(statePath(name), ec);
    }
    return out;
  }
  return out;
}

// Launches the service and returns once its dispatcher has sent the ready byte. That proves only
// that the dispatcher connected; the state may still be start-pending until the handler reports
// more.
std::expected<void, ServiceError> ServiceManager::start(std::string_view name) {
  auto record = query(name);
  if (!record) return std::unexpected(record.error());
  if (record->deletePending) return std::unexpected(ServiceError{kErrorServiceMarkedForDelete, "The specified service has been marked for deletion."});
  if (record->config.startType == StartType::disabled) return std::unexpected(ServiceError{1058, "The service cannot be started because it is disabled."});
  // Goes through status rather than the raw file, so a service that crashed counts as stopped and
  // can be started again.
  auto current = status(name);
  if (!current) return std::unexpected(current.error());
  if (current->state != ServiceState::stopped) return std::unexpected(ServiceError{kErrorServiceAlreadyRunning, "An instance of the service is already running."});
  auto program = resolveProgram(record->config.program);
  if (!program) return std::unexpected(program.error());

  // Everything the child needs is prepared before fork: the child may only make
  // async-signal-safe calls.
  std::vector<std::string> argStore{*program};
  argStore.insert(argStore.end(), record->config.arguments.begin(), record->config.arguments.end());
  // Holds pointers into the strings of `argStore`, which must not change or go away before execve.
  // execve also needs the closing null.
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  // `ready` carries the service's ready byte to the parent, and `go` holds the child back until
  // its state is recorded. Close-on-exec keeps the ends out of programs that other threads start
  // meanwhile.
  int ready[2], go[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return std::unexpected(sysError(errno, "start service"));
  if (::pipe2(go, O_CLOEXEC) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return std::unexpected(sysError(errno, "start service"));
  }
  std::vector<std::string> envStore = serviceEnvironment();
  envStore.push_back("TARNWICK_SERVICE_NAME=" + record->config.name);
  envStore.push_back("TARNWICK_SERVICE_DB=" + dir_.string());
  // The number is valid in the child too, because fork copies the descriptor table.
  envStore.push_back("TARNWICK_SERVICE_READY_FD=" + std::to_string(ready[1]));
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string logPath = (dir_ / (base::asciiLower(name) + ".log")).string();
  // Append mode keeps the output of earlier runs, and O_NOFOLLOW refuses a symbolic link at the
  // log path. If the open fails, the service starts anyway with the output streams it inherited.
  int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

  pid_t pid = ::fork();
  if (pid < 0) {
    // Saved first, since the close calls below may change errno.
    int err = errno;
    for (int fd : {ready[0], ready[1], go[0], go[1], logFd, nullFd}) {
      if (fd >= 0) ::close(fd);
    }
    return std::unexpected(sysError(err, "start service"));
  }
  if (pid == 0) {
    ::setsid();
    // A blocked signal mask survives execve, so a starter that blocks SIGTERM would otherwise pass
    // that on to the service.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Ignored signals stay ignored across execve, so the defaults are restored here.
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGPIPE, SIGCHLD}) ::sigaction(sig, &dfl, nullptr);
    if (nullFd >= 0) ::dup2(nullFd, 0);
    if (logFd >= 0) {
      ::dup2(logFd, 1);
      ::dup2(logFd, 2);
    }
    // Close-on-exec is cleared only in the child's copy, so this one descriptor survives execve
    // while the parent's copy stays protected.
    int flags = ::fcntl(ready[1], F_GETFD);
    ::fcntl(ready[1], F_SETFD, flags & ~FD_CLOEXEC);
    char byte = 0;
    // Waits until the parent has recorded this process, so our own reports come after.
    while (::read(go[0], &byte, 1) < 0 && errno == EINTR) {
    }
    // Services start in one fixed folder, never where their starter happened to be.
    if (::chdir(kServiceFolder) != 0) ::_exit(127);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // The parent must give up its write end of `ready`. While it stayed open, a child that died
  // early would cause no hang-up, and the poll below would wait its full 30 seconds.
  for (int fd : {ready[1], go[0], logFd, nullFd}) {
    if (fd >= 0) ::close(fd);
  }
  ServiceStateRecord rec;
  rec.status.state = ServiceState::startPending;
  rec.status.processId = pid;
  // Pid and start time both stay the same across execve, so values taken now still match the
  // running service.
  rec.processStartTime = processStartTime(pid).value_or(0);
  auto written = writeServiceState(statePath(name), rec);
  char byte = 1;
  [[maybe_unused]] auto n = ::write(go[1], &byte, 1);
  ::close(go[1]);
  // Without a state file neither status nor stop could find this process, so it is killed rather
  // than left running unrecorded.
  if (!written) {
    ::kill(pid, SIGKILL);
    ::close(ready[0]);
    return std::unexpected(written.error());
  }

  // The service has started once its dispatcher connects; an exec failure or an early
  // exit closes the pipe without a byte.
  pollfd p{ready[0], POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kStartTimeout).count()));
  } while (r < 0 && errno == EINTR);
  char got = 0;
  // Gives 1 when the byte came, 0 when the pipe closed without one and -1 after a timeout or poll
  // error. Everything but 1 ends in the kill and the timeout error below.
  ssize_t n2 = r > 0 ? ::read(ready[0], &got, 1) : -1;
  ::close(ready[0]);
  if (n2 == 1) return {};
  ::kill(pid, SIGKILL);
  return std::unexpected(ServiceError{kErrorServiceRequestTimeout, "The service did not respond to the start or control request in a timely fashion."});
}

// Sends SIGTERM, which the service's dispatcher turns into a stop request, and returns the status
// at once. The service may still be running then; waitUntilStopped does the waiting.
std::expected<ServiceStatus, ServiceError> ServiceManager::stop(std::string_view name) {
  auto current = status(name);
  if (!current) return std::unexpected(current.error());
  // The pid test matters for the kill below, where pid 0 would signal the caller's whole process
  // group.
  if (current->state == ServiceState::stopped || current->processId == 0) {
    return std::unexpected(ServiceError{kErrorServiceNotActive, "The service has not been started."});
  }
  // A stop sent while the service is still starting waits in its control queue.
  if (current->state == ServiceState::running && !current->acceptsStop) {
    return std::unexpected(ServiceError{1052, "The requested control is not valid for this service."});
  }
  if (::kill(current->processId, SIGTERM) != 0) return std::unexpected(sysError(errno, "stop service"));
  return status(name);
}

// Deletes a stopped service at once. One that still runs is only marked: start and changeConfig
// refuse it from then on, and status removes its files when the process has ended.
std::expected<void, ServiceError> ServiceManager::remove(std::string_view name) {
  auto record = query(name);
  if (!record) return std::unexpected(record.error());
  if (record->deletePending) return std::unexpected(ServiceError{kErrorServiceMarkedForDelete, "The specified service has been marked for deletion."});
  auto current = status(name);
  if (!current) return std::unexpected(current.error());
  if (current->state == ServiceState::stopped) {
    std::error_code ec;
    std::filesystem::remove(recordPath(name), ec);
    if (ec) return std::unexpected(ServiceError{ec.value(), "delete service: " + ec.message()});
    // A service that was never started has no state file, so the result of this removal isn't
    // checked.
    std::filesystem::remove(statePath(name), ec);
    return {};
  }
  record->deletePending = true;
  return writeRecord(recordPath(name), *record);
}

// Returns the names as written in the records, not the lower-case file names, sorted by byte value
// so that capitals come first. A missing folder gives an empty list, and records that can't be
// read are left out.
std::vector<std::string> ServiceManager::list() const {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) {
    auto file = entry.path().filename().string();
    if (!file.ends_with(".json") || file.ends_with(".state.json")) continue;
    // Cuts off the five characters of ".json", so "web.json" is queried as "web".
    if (auto r = query(file.substr(0, file.size() - 5))) out.push_back(r->config.name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Running out of time is not an error: the status at that moment is returned, so callers must
// check its state. The closing status call also reaps an ended child and completes a pending
// deletion.
std::expected<ServiceStatus, ServiceError> ServiceManager::waitUntilStopped(std::string_view name, std::chrono::milliseconds timeout) const {
  auto current = status(name);
  if (!current) return std::unexpected(current.error());
  // With no process recorded there is nothing to wait for.
  if (current->processId == 0) return current;
  (void)process::awaitProcessExit(current->processId, timeout);
  return status(name);
}

}  // namespace tarnwick::platform::services
