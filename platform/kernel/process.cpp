// Processes: programs of the machine root started under their Windows
// names, their exit codes, and the command line a program was given.
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel/files.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/paths.h"
#include "platform/kernel/process_identity.h"
#include "platform/kernel/text.h"
#include "platform/kernel/waits.h"
#include "platform/machine/machine.h"
#include "platform/module/modules.h"

extern char** environ;

namespace mfp::platform {
namespace {

class ProcessObject : public Waitable {
 public:
  explicit ProcessObject(pid_t pid) : Waitable(ObjectKind::Process), pid_(pid) {}
  bool IsSignaled(DWORD) const override { return exited_; }
  // Another process: a thread waiting for it keeps the virtual clock still.
  bool IsExternal() const override { return true; }

  pid_t pid_;
  bool exited_ = false;
  DWORD exitCode_ = STILL_ACTIVE;
  bool terminated_ = false;  // by TerminateProcess, with this code
  DWORD terminateCode_ = 0;
};

DWORD ExitCodeOf(int status, const ProcessObject& p) {
  if (p.terminated_) return p.terminateCode_;
  if (WIFEXITED(status)) return static_cast<DWORD>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    switch (WTERMSIG(status)) {
      case SIGSEGV:
      case SIGBUS: return 0xC0000005u;  // access violation
      case SIGABRT: return 3u;          // abort()
      case SIGFPE: return 0xC0000094u;
      default: return 0xC0000000u | static_cast<DWORD>(WTERMSIG(status));
    }
  }
  return 0;
}

// ---- Children that end with their parent ----
//
// A process that asks for it (a service) hands each program it starts the
// read end of a pipe whose write end only it holds (close-on-exec, so no
// other program gets it). When the parent ends in any way, a kill included,
// its end closes, and a thread of the child's platform, which watches the
// pipe, ends the child.

constexpr int kLifelineFd = 200;  // where the child finds the pipe
constexpr const char* kLifelineVariable = "MFP_LIFELINE";

struct Lifeline {
  std::mutex lock;
  int read = -1, write = -1;
};
Lifeline& TheLifeline() {
  static auto* lifeline = new Lifeline;  // never destroyed: children may be started at exit
  return *lifeline;
}

// The pipe's read end for a child, or -1 when children outlive this process.
int LifelineForChild() {
  Lifeline& l = TheLifeline();
  std::lock_guard hold(l.lock);
  return l.read;
}

// In a child given a lifeline: ends the process once the parent is gone.
struct LifelineWatch {
  LifelineWatch() {
    const char* fd = std::getenv(kLifelineVariable);
    if (!fd) return;
    const int watched = std::atoi(fd);
    ::unsetenv(kLifelineVariable);  // the child's own children are not watched through it
    if (watched < 3 || ::fcntl(watched, F_SETFD, FD_CLOEXEC) != 0) return;
    std::thread([watched] {
      char byte;
      for (;;) {
        const ssize_t n = ::read(watched, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ::_exit(1);  // the parent's end closed: it is gone
      }
    }).detach();
  }
};
const LifelineWatch g_lifelineWatch;

// One thread per child waits for its end and records the exit code.
void Reap(std::shared_ptr<ProcessObject> p) {
  int status = 0;
  while (::waitpid(p->pid_, &status, 0) < 0 && errno == EINTR) {
  }
  auto& engine = WaitEngine::Get();
  std::lock_guard lock(engine.mutex());
  p->exitCode_ = ExitCodeOf(status, *p);
  p->exited_ = true;
  engine.NotifyLocked();
}

// Splits a command line as the C runtime does: blanks separate
// arguments, quotes group them, 2n backslashes before a quote give n.
std::vector<std::u16string> SplitCommandLine(std::u16string_view line) {
  std::vector<std::u16string> args;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) ++i;
    if (i >= line.size()) break;
    std::u16string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != u' ' && line[i] != u'\t'))) {
      std::size_t slashes = 0;
      while (i < line.size() && line[i] == u'\\') {
        ++slashes;
        ++i;
      }
      if (i < line.size() && line[i] == u'"') {
        arg.append(slashes / 2, u'\\');
        if (slashes % 2) {
          arg += u'"';
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(slashes, u'\\');
        if (i < line.size() && (quoted || (line[i] != u' ' && line[i] != u'\t'))) arg += line[i++];
      }
    }
    args.push_back(arg);
  }
  return args;
}

// The program named by the command line's first word (quoted or not).
std::u16string FirstWord(std::u16string_view line) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) ++i;
  if (i < line.size() && line[i] == u'"') {
    std::size_t end = line.find(u'"', i + 1);
    return std::u16string(line.substr(i + 1, end == std::u16string_view::npos ? std::u16string_view::npos : end - i - 1));
  }
  std::size_t end = line.find_first_of(u" \t", i);
  return std::u16string(line.substr(i, end == std::u16string_view::npos ? std::u16string_view::npos : end - i));
}

bool IsElf(const std::filesystem::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char magic[4] = {};
  bool elf = ::read(fd, magic, 4) == 4 && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
  ::close(fd);
  return elf;
}

// Finds the program: a path as given, a bare name in the program's folder,
// the current, system and Windows folders. ".exe" is added when the name
// has no extension.
std::optional<MappedPath> FindProgram(std::u16string name, DWORD* error) {
  if (FileNamePart(name).find(u'.') == std::u16string_view::npos) name += u".exe";
  std::vector<std::u16string> candidates = name.find_first_of(u"\\/:") != std::u16string::npos
                                               ? std::vector<std::u16string>{name}
                                               : SearchCandidates(name);
  *error = ERROR_FILE_NOT_FOUND;
  for (auto& c : candidates) {
    DWORD e = 0;
    auto mapped = MapPath(c, &e);
    if (!mapped) {
      *error = e;
      continue;
    }
    struct stat st;
    if (::lstat(mapped->host.c_str(), &st) != 0) continue;
    // A program runs only from its owner's own file: a link planted in its
    // place, or another user's file, is never started.
    if (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_uid != ::geteuid())) {
      *error = ERROR_ACCESS_DENIED;
      return std::nullopt;
    }
    if (S_ISREG(st.st_mode)) {
      if (!IsElf(mapped->host)) {
        *error = ERROR_BAD_EXE_FORMAT;
        return std::nullopt;
      }
      return mapped;
    }
  }
  return std::nullopt;
}

std::string PlatformLibraryFolder() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&GetTickCount), &info) && info.dli_fname) {
    return std::filesystem::path(info.dli_fname).parent_path().string();
  }
  return {};
}

// The child's environment: the caller's block (or ours), with the machine
// root, the clock, the image path and command line the child reports, and
// the folder of libplatform.so.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& base, const std::u16string& image,
                                          std::u16string_view commandLine, std::u16string_view directory,
                                          const STARTUPINFOW& startup) {
  std::map<std::string, std::string> env;
  for (auto& entry : base) {
    auto eq = entry.find('=');
    if (eq != std::string::npos && eq > 0) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  env["MFP_ROOT"] = CurrentMachine()->root.string();
  // A program belongs to the run of the process that starts it.
  if (const std::string run = CurrentRunText(); !run.empty()) env["MFP_RUN"] = run;
  for (auto& [k, v] : WaitEngine::Get().ChildEnvironment()) env[k] = v;
  env["MFP_IMAGE"] = Utf16ToUtf8(image);
  env["MFP_COMMAND_LINE"] = Utf16ToUtf8(commandLine);
  env["MFP_CWD"] = Utf16ToUtf8(directory);
  if (startup.dwFlags & STARTF_USESHOWWINDOW) {
    env["MFP_SHOW"] = std::to_string(startup.wShowWindow);
  } else {
    env.erase("MFP_SHOW");
  }
  if (LifelineForChild() >= 0) {
    env[kLifelineVariable] = std::to_string(kLifelineFd);
  } else {
    env.erase(kLifelineVariable);
  }
  std::string libs = PlatformLibraryFolder();
  if (!libs.empty()) {
    auto it = env.find("LD_LIBRARY_PATH");
    env["LD_LIBRARY_PATH"] = it == env.end() || it->second.empty() ? libs : libs + ":" + it->second;
  }
  std::vector<std::string> out;
  for (auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

int StdFd(HANDLE h) {
  if (!h || h == INVALID_HANDLE_VALUE) return -1;
  auto io = HandleTable::Get().FindAs<IoObject>(h.value, ObjectKind::File);
  return io ? io->NativeFd() : -1;
}

BOOL Start(std::u16string application, std::u16string commandLine, BOOL inheritHandles,
           std::optional<std::vector<std::string>> environment, std::u16string directory,
           const STARTUPINFOW& startup, LPPROCESS_INFORMATION info) {
  if (!info) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  std::u16string program = application.empty() ? FirstWord(commandLine) : application;
  if (program.empty()) return Fail(ERROR_FILE_NOT_FOUND, FALSE);
  DWORD error = 0;
  auto found = FindProgram(program, &error);
  if (!found) return Fail(error, FALSE);
  if (commandLine.empty()) commandLine = u"\"" + found->windows + u"\"";
  std::u16string cwd = CurrentDirectoryPath();
  if (!directory.empty()) {
    auto full = NormalizeWindowsPath(directory, cwd, &error);
    if (!full) return Fail(error, FALSE);
    cwd = *full;
  }

  std::vector<std::string> args{found->host.string()};
  auto words = SplitCommandLine(commandLine);
  for (std::size_t i = 1; i < words.size(); ++i) args.push_back(Utf16ToUtf8(words[i]));
  auto env = ChildEnvironment(environment ? *environment : CurrentEnvironment(), found->windows, commandLine, cwd,
                              startup);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (const int lifeline = LifelineForChild(); lifeline >= 0) {
    posix_spawn_file_actions_adddup2(&actions, lifeline, kLifelineFd);
  }
  if (inheritHandles && (startup.dwFlags & STARTF_USESTDHANDLES)) {
    HANDLE handles[3] = {startup.hStdInput, startup.hStdOutput, startup.hStdError};
    for (int i = 0; i < 3; ++i) {
      int fd = StdFd(handles[i]);
      if (fd >= 0) posix_spawn_file_actions_adddup2(&actions, fd, i);
    }
  }
  pid_t pid = 0;
  int rc = posix_spawn(&pid, found->host.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Fail(ErrorFromErrno(rc), FALSE);

  auto process = std::make_shared<ProcessObject>(pid);
  std::thread(Reap, process).detach();
  std::uint32_t hp = HandleTable::Get().Insert(process);
  std::uint32_t ht = HandleTable::Get().Insert(process);  // its main thread ends with it
  info->hProcess = HANDLE(hp);
  info->hThread = HANDLE(ht);
  info->dwProcessId = static_cast<DWORD>(pid);
  info->dwThreadId = static_cast<DWORD>(pid);
  return TRUE;
}

std::vector<std::string> EnvironmentBlock(LPVOID block, bool wide) {
  std::vector<std::string> out;
  if (wide) {
    for (auto* p = static_cast<const char16_t*>(block); *p; p += CStrLen(p) + 1) out.push_back(Utf16ToUtf8(p));
  } else {
    for (auto* p = static_cast<const char*>(block); *p; p += std::strlen(p) + 1) out.push_back(Utf16ToUtf8(AnsiToUtf16(p)));
  }
  return out;
}

STARTUPINFOW WideStartup(const STARTUPINFOA* a) {
  STARTUPINFOW w = {};
  w.cb = sizeof w;
  if (!a) return w;
  w.dwFlags = a->dwFlags;
  w.wShowWindow = a->wShowWindow;
  w.hStdInput = a->hStdInput;
  w.hStdOutput = a->hStdOutput;
  w.hStdError = a->hStdError;
  return w;
}

std::u16string StartupCommandLine() {
  if (const char* line = std::getenv("MFP_COMMAND_LINE"); line) return Utf8ToUtf16(line);
  // Started from the host: the image's Windows path and the arguments.
  std::u16string out = u"\"" + ProgramImagePath() + u"\"";
  FILE* f = std::fopen("/proc/self/cmdline", "rb");
  if (!f) return out;
  std::string all;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
  std::fclose(f);
  std::size_t first = all.find('\0');
  for (std::size_t p = first == std::string::npos ? all.size() : first + 1; p < all.size();) {
    std::size_t e = all.find('\0', p);
    if (e == std::string::npos) e = all.size();
    std::u16string arg = Utf8ToUtf16(all.substr(p, e - p));
    out += arg.find_first_of(u" \t") == std::u16string::npos && !arg.empty() ? u" " + arg : u" \"" + arg + u"\"";
    p = e + 1;
  }
  return out;
}

}  // namespace

bool EndChildrenWithProcess() {
  Lifeline& l = TheLifeline();
  std::lock_guard hold(l.lock);
  if (l.read >= 0) return true;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  l.read = fds[0];
  l.write = fds[1];
  return true;
}

}  // namespace mfp::platform

using namespace mfp::platform;

extern "C" {

BOOL WINAPI CreateProcessA(LPCSTR application, LPSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                           BOOL inheritHandles, DWORD, LPVOID environment, LPCSTR currentDirectory,
                           LPSTARTUPINFOA startup, LPPROCESS_INFORMATION info) {
  std::optional<std::vector<std::string>> env;
  if (environment) env = EnvironmentBlock(environment, false);
  return Start(Wide(application), Wide(commandLine), inheritHandles, env, Wide(currentDirectory), WideStartup(startup),
               info);
}

#define CREATE_UNICODE_ENVIRONMENT_FLAG 0x00000400u

BOOL WINAPI CreateProcessW(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                           BOOL inheritHandles, DWORD flags, LPVOID environment, LPCWSTR currentDirectory,
                           LPSTARTUPINFOW startup, LPPROCESS_INFORMATION info) {
  std::optional<std::vector<std::string>> env;
  if (environment) env = EnvironmentBlock(environment, flags & CREATE_UNICODE_ENVIRONMENT_FLAG);
  STARTUPINFOW s = startup ? *startup : STARTUPINFOW{};
  return Start(Wide(application), Wide(commandLine), inheritHandles, env, Wide(currentDirectory), s, info);
}

UINT WINAPI WinExec(LPCSTR commandLine, UINT show) {
  if (!commandLine) return 0;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = static_cast<WORD>(show);
  PROCESS_INFORMATION info = {};
  std::string line = commandLine;
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? e : e == ERROR_BAD_EXE_FORMAT ? 11u : 0u;
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return 33;
}

BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  if (!exitCode) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (process == (HANDLE)-1) {
    *exitCode = STILL_ACTIVE;
    return TRUE;
  }
  auto p = Resolve<ProcessObject>(process, ObjectKind::Process);
  if (!p) return FALSE;
  std::lock_guard lock(WaitEngine::Get().mutex());
  *exitCode = p->exited_ ? p->exitCode_ : STILL_ACTIVE;
  return TRUE;
}

BOOL WINAPI TerminateProcess(HANDLE process, UINT exitCode) {
  if (process == (HANDLE)-1) ExitProcess(exitCode);
  auto p = Resolve<ProcessObject>(process, ObjectKind::Process);
  if (!p) return FALSE;
  std::lock_guard lock(WaitEngine::Get().mutex());
  if (p->exited_) return Fail(ERROR_ACCESS_DENIED, FALSE);
  if (!p->terminated_) {
    p->terminated_ = true;
    p->terminateCode_ = exitCode;
    ::kill(p->pid_, SIGKILL);
  }
  return TRUE;
}

void WINAPI ExitProcess(UINT exitCode) {
  // exit() runs the module detach hooks; the host keeps the low 8 bits.
  std::exit(static_cast<int>(exitCode & 0xFF));
}

HANDLE WINAPI GetCurrentProcess() { return (HANDLE)-1; }

BOOL WINAPI GetProcessAffinityMask(HANDLE process, PDWORD_PTR processMask, PDWORD_PTR systemMask) {
  if (!processMask || !systemMask) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (process != (HANDLE)-1 && GetProcessId(process) != static_cast<DWORD>(::getpid())) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  constexpr int kBits = static_cast<int>(sizeof(DWORD_PTR) * 8);
  DWORD_PTR mine = 0;
  for (int i = 0; i < kBits && i < CPU_SETSIZE; ++i) {
    if (CPU_ISSET(i, &set)) mine |= DWORD_PTR{1} << i;
  }
  const long online = ::sysconf(_SC_NPROCESSORS_CONF);
  const int count = online > 0 && online < kBits ? static_cast<int>(online) : kBits;
  *processMask = mine;
  *systemMask = count == kBits ? ~DWORD_PTR{0} : (DWORD_PTR{1} << count) - 1;
  return TRUE;
}

DWORD WINAPI GetProcessId(HANDLE process) {
  if (process == (HANDLE)-1) return static_cast<DWORD>(::getpid());
  auto p = Resolve<ProcessObject>(process, ObjectKind::Process);
  return p ? static_cast<DWORD>(p->pid_) : 0;
}
DWORD WINAPI GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

LPWSTR WINAPI GetCommandLineW() {
  static std::u16string line = StartupCommandLine();
  return line.data();
}

LPSTR WINAPI GetCommandLineA() {
  static std::string line = Utf16ToAnsi(StartupCommandLine());
  return line.data();
}

void WINAPI GetStartupInfoW(LPSTARTUPINFOW info) {
  if (!info) return;
  *info = STARTUPINFOW{};
  info->cb = sizeof *info;
  if (const char* show = std::getenv("MFP_SHOW"); show) {
    info->dwFlags = STARTF_USESHOWWINDOW;
    info->wShowWindow = static_cast<WORD>(std::atoi(show));
  }
}

void WINAPI GetStartupInfoA(LPSTARTUPINFOA info) {
  if (!info) return;
  STARTUPINFOW w;
  GetStartupInfoW(&w);
  *info = STARTUPINFOA{};
  info->cb = sizeof *info;
  info->dwFlags = w.dwFlags;
  info->wShowWindow = w.wShowWindow;
}

}  // extern "C"
