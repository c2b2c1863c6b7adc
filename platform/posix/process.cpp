// The process and its module, child processes, and priorities.
//
// Child processes are started with fork and exec; the exec's failure comes
// back through a close-on-exec pipe, so a program that cannot start makes
// CreateProcessA fail, with the child reaped and no handle left. Priority
// classes and thread priorities map to nice values (see classNice and
// threadNice); Linux keeps nice per thread, and the layer sets the calling
// thread's, which for the single-threaded launcher is the process's.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/posix/internal.h"

extern char** environ;

using posix_layer::HandleKind;
using posix_layer::HandleObject;
using posix_layer::InjectFault;
using posix_layer::kCurrentProcess;
using posix_layer::kCurrentThread;

namespace {

// A child process, shared by its process handle and its thread handle.
struct Child {
  explicit Child(pid_t p) : pid(p) {}
  ~Child();
  bool Poll(bool block);  // true once the child has ended
  pid_t pid;
  bool ended = false;
  DWORD exitCode = STILL_ACTIVE;
};

// Children whose handles were all closed before they ended: reaped later so
// that they do not stay zombies.
std::vector<pid_t>& orphans() {
  static auto* list = new std::vector<pid_t>;
  return *list;
}

void reapOrphans() {
  auto& list = orphans();
  for (size_t i = 0; i < list.size();) {
    pid_t r = waitpid(list[i], nullptr, WNOHANG);
    if (r == 0) {
      ++i;
    } else {
      list[i] = list.back();
      list.pop_back();
    }
  }
}

Child::~Child() {
  if (!ended && !Poll(false)) orphans().push_back(pid);
}

bool Child::Poll(bool block) {
  if (ended) return true;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  ended = true;
  if (r < 0)
    exitCode = 0;  // reaped elsewhere: the code is lost
  else if (WIFEXITED(status))
    exitCode = static_cast<DWORD>(WEXITSTATUS(status));
  else
    exitCode = 128u + static_cast<DWORD>(WTERMSIG(status));  // as a shell reports it
  return true;
}

struct ChildHandle : HandleObject {
  ChildHandle(HandleKind k, std::shared_ptr<Child> c) : HandleObject(k), child(std::move(c)) {}
  std::shared_ptr<Child> child;
};

// The child behind a process or thread handle, or null with
// ERROR_INVALID_HANDLE.
Child* childOf(HANDLE h) {
  HandleObject* o = posix_layer::PeekHandle(h);
  if (o && (o->kind == HandleKind::Process || o->kind == HandleKind::Thread))
    return static_cast<ChildHandle*>(o)->child.get();
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// --- The command line, by the rules of Windows and its C run-time ---------

// Splits a command line into the program to start (the quoted first token
// up to the next quote, or the unquoted one up to white space), the
// program's own argv[0] (quotes toggle, no escapes) and the other arguments
// (backslashes escape quotes only: 2n backslashes and a quote give n and a
// delimiter, 2n+1 give n and a literal quote; "" inside quotes is a quote).
void splitCommandLine(const char* line, std::string* program, std::vector<std::string>* args) {
  const char* p = line;
  while (isBlank(*p)) ++p;
  if (*p == '"') {
    const char* end = strchr(p + 1, '"');
    program->assign(p + 1, end ? end : p + 1 + strlen(p + 1));
  } else {
    const char* end = p;
    while (*end && !isBlank(*end)) ++end;
    program->assign(p, end);
  }
  std::string arg0;
  bool quoted = false;
  for (; *p && (quoted || !isBlank(*p)); ++p) {
    if (*p == '"')
      quoted = !quoted;
    else
      arg0 += *p;
  }
  args->push_back(arg0);
  for (;;) {
    while (isBlank(*p)) ++p;
    if (!*p) break;
    std::string arg;
    quoted = false;
    while (*p && (quoted || !isBlank(*p))) {
      size_t slashes = 0;
      while (p[slashes] == '\\') ++slashes;
      if (p[slashes] == '"') {
        arg.append(slashes / 2, '\\');
        p += slashes;
        if (slashes % 2) {
          arg += '"';
          ++p;
        } else if (quoted && p[1] == '"') {
          arg += '"';
          p += 2;
        } else {
          quoted = !quoted;
          ++p;
        }
      } else if (slashes) {
        arg.append(slashes, '\\');
        p += slashes;
      } else {
        arg += *p++;
      }
    }
    args->push_back(arg);
  }
}

// One argument as the C run-time of Windows reads it back.
std::string quoteArgument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, '\\');
  out += '"';
  return out;
}

// The program is found before the child changes its folder.
std::string absolute(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char* cwd = getcwd(nullptr, 0);
  std::string full = cwd ? std::string(cwd) + "/" + path : path;
  free(cwd);
  return full;
}

bool isRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Finds the program as Windows does: a name with a folder is taken as it
// stands, a bare name in the current folder and then along PATH; a name
// without an extension may also have ".exe". Returns an absolute path, or
// an empty text with the last error set.
std::string findProgram(const std::string& name) {
  std::string path = posix_layer::PosixPath(name.c_str());
  if (path.empty()) return fail(ERROR_FILE_NOT_FOUND), "";
  std::vector<std::string> candidates;
  if (path.find('/') != std::string::npos) {
    candidates.push_back(path);
  } else {
    candidates.push_back(path);
    const char* env = getenv("PATH");
    std::string dirs = env ? env : "";
    for (size_t start = 0; start <= dirs.size();) {
      size_t colon = dirs.find(':', start);
      if (colon == std::string::npos) colon = dirs.size();
      std::string dir = dirs.substr(start, colon - start);
      if (!dir.empty()) candidates.push_back(dir + "/" + path);
      start = colon + 1;
    }
  }
  for (const std::string& c : candidates) {
    std::string found;
    size_t base = c.rfind('/');
    if (isRegularFile(c))
      found = c;
    else if (c.find('.', base == std::string::npos ? 0 : base) == std::string::npos &&
             isRegularFile(c + ".exe"))
      found = c + ".exe";
    if (!found.empty()) return absolute(found);
  }
  // A program that is not there is "not found", also when its folder is
  // missing, as Windows reports it.
  struct stat st;
  SetLastError(stat(path.c_str(), &st) == 0 ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
  return "";
}

// --- Starting a child: parse, spawn, report ----------------------------------

// What CreateProcessA is to start, all prepared before the fork.
struct Launch {
  std::string path;               // the program, absolute
  std::vector<std::string> args;  // its argv
  std::string folder;             // the child's current folder; empty: ours
  std::vector<char*> envp;        // the environment block's strings; empty: ours
};

// The program, its arguments, its folder and its environment from
// CreateProcessA's arguments. False, with the last error set, when they name
// nothing that can be started.
bool parseLaunch(LPCSTR applicationName, LPSTR commandLine, LPCSTR currentDirectory,
                 LPVOID environment, Launch* launch) {
  const char* line = commandLine ? commandLine : applicationName;
  if (!line) return fail(ERROR_INVALID_PARAMETER);
  std::string program;
  splitCommandLine(line, &program, &launch->args);
  if (applicationName) {
    // Taken as it stands: no search, no extension added.
    launch->path = posix_layer::PosixPath(applicationName);
    if (!isRegularFile(launch->path)) {
      struct stat st;
      return fail(stat(launch->path.c_str(), &st) == 0 ? ERROR_ACCESS_DENIED
                                                       : ERROR_FILE_NOT_FOUND);
    }
    launch->path = absolute(launch->path);
  } else {
    launch->path = findProgram(program);
    if (launch->path.empty()) return false;
  }
  if (currentDirectory) {
    launch->folder = posix_layer::PosixPath(currentDirectory);
    struct stat st;
    if (stat(launch->folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(ERROR_DIRECTORY);
  }
  if (environment) {
    for (char* e = static_cast<char*>(environment); *e; e += strlen(e) + 1) launch->envp.push_back(e);
    launch->envp.push_back(nullptr);
  }
  return true;
}

// Forks and execs the child. The exec's failure comes back through a
// close-on-exec pipe: then the child is reaped and -1 returned, with the
// last error set as Windows sets it.
pid_t spawnChild(Launch& launch) {
  std::vector<char*> argv;
  for (std::string& a : launch.args) argv.push_back(a.data());
  argv.push_back(nullptr);
  char** env = launch.envp.empty() ? environ : launch.envp.data();

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return fail(posix_layer::ErrorFromErrno(errno)), -1;
  pid_t pid = fork();
  if (pid < 0) {
    int err = errno;
    close(report[0]);
    close(report[1]);
    return fail(err == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : posix_layer::ErrorFromErrno(err)), -1;
  }
  if (pid == 0) {
    int failure[2] = {0, 0};
    if (!launch.folder.empty() && chdir(launch.folder.c_str()) != 0) {
      failure[0] = 1;
    } else {
      execve(launch.path.c_str(), argv.data(), env);
      failure[0] = 2;
    }
    failure[1] = errno;
    ssize_t ignored = write(report[1], failure, sizeof failure);
    (void)ignored;
    _exit(127);
  }
  close(report[1]);
  int failure[2] = {0, 0};
  ssize_t n;
  do {
    n = read(report[0], failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n <= 0) return pid;
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (failure[0] == 1) return fail(ERROR_DIRECTORY), -1;
  int err = failure[1];
  // The file is there (it was found above), so ENOENT means its loader is
  // missing: Windows says the image is bad.
  return fail(err == ENOEXEC || err == ENOENT || err == ELIBBAD ? ERROR_BAD_EXE_FORMAT
                                                               : posix_layer::ErrorFromErrno(err)),
         -1;
}

// The process and thread handles of a started child; closed at once when
// the caller does not ask for them.
void reportChild(pid_t pid, LPPROCESS_INFORMATION processInformation) {
  auto child = std::make_shared<Child>(pid);
  PROCESS_INFORMATION info{};
  info.hProcess = posix_layer::RegisterHandle(new ChildHandle(HandleKind::Process, child));
  info.hThread = posix_layer::RegisterHandle(new ChildHandle(HandleKind::Thread, child));
  info.dwProcessId = static_cast<DWORD>(pid);
  info.dwThreadId = static_cast<DWORD>(pid);
  if (processInformation) {
    *processInformation = info;
  } else {
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
}

// --- Priorities -----------------------------------------------------------

int clampNice(int n) { return n < -20 ? -20 : n > 19 ? 19 : n; }

bool classNice(DWORD priorityClass, int* nice) {
  switch (priorityClass) {
    case IDLE_PRIORITY_CLASS: *nice = 19; return true;
    case BELOW_NORMAL_PRIORITY_CLASS: *nice = 10; return true;
    case NORMAL_PRIORITY_CLASS: *nice = 0; return true;
    case ABOVE_NORMAL_PRIORITY_CLASS: *nice = -5; return true;
    case HIGH_PRIORITY_CLASS: *nice = -10; return true;
    case REALTIME_PRIORITY_CLASS: *nice = -20; return true;
    default: return false;
  }
}

DWORD classFromNice(int nice) {
  if (nice >= 15) return IDLE_PRIORITY_CLASS;
  if (nice >= 5) return BELOW_NORMAL_PRIORITY_CLASS;
  if (nice > -5) return NORMAL_PRIORITY_CLASS;
  if (nice > -10) return ABOVE_NORMAL_PRIORITY_CLASS;
  if (nice > -20) return HIGH_PRIORITY_CLASS;
  return REALTIME_PRIORITY_CLASS;
}

// The nice value of a thread of that priority in a process of that class:
// relative priorities move the class's value by two steps each; idle and
// time-critical are absolute, as on Windows.
bool threadNice(DWORD priorityClass, int priority, int* nice) {
  int base;
  if (!classNice(priorityClass, &base)) return false;
  switch (priority) {
    case THREAD_PRIORITY_IDLE: *nice = 19; return true;
    case THREAD_PRIORITY_TIME_CRITICAL: *nice = -20; return true;
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST: *nice = clampNice(base - 2 * priority); return true;
    default: return false;
  }
}

// What this layer has set for the current process and thread; the class is
// read from the nice value until it has been set.
DWORD currentClass = 0;
thread_local int currentThreadPriority = THREAD_PRIORITY_NORMAL;

bool niceOf(pid_t pid, int* nice) {
  errno = 0;
  int n = getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
  if (n == -1 && errno != 0) return false;
  *nice = n;
  return true;
}

BOOL setNice(pid_t pid, int nice) {
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(pid), nice) != 0) {
    int err = errno;
    return fail(err == ESRCH ? ERROR_INVALID_HANDLE : posix_layer::ErrorFromErrno(err));
  }
  return TRUE;
}

DWORD classOfCurrentProcess() {
  if (currentClass) return currentClass;
  int nice = 0;
  niceOf(0, &nice);
  return classFromNice(nice);
}

HMODULE moduleHandle() {
  static char module;
  return reinterpret_cast<HMODULE>(&module);
}

}  // namespace

extern "C" {

// --- The process and its module -------------------------------------------

LPSTR WINAPI GetCommandLineA(void) {
  posix_layer::CountCall("GetCommandLineA");
  static char* cached = nullptr;
  if (cached) return cached;
  std::string raw;
  int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) raw.append(buf, static_cast<size_t>(n));
    close(fd);
  }
  std::string line;
  for (size_t start = 0; start < raw.size();) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    if (!line.empty()) line += ' ';
    line += quoteArgument(raw.substr(start, end - start));
    start = end + 1;
  }
  cached = strdup(line.c_str());
  return cached;
}

DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  if (InjectFault("GetModuleFileNameA")) return 0;
  if (hModule && hModule != moduleHandle()) return fail(ERROR_MOD_NOT_FOUND), 0;
  std::string path;
  if (const char* o = posix_layer::ModuleFileNameOverride()) {
    path = o;
  } else {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    if (n < 0 || static_cast<size_t>(n) >= sizeof buf)
      return fail(n < 0 ? posix_layer::ErrorFromErrno(errno) : ERROR_FILENAME_EXCED_RANGE), 0;
    path.assign(buf, static_cast<size_t>(n));
  }
  if (nSize == 0 || !lpFilename) return fail(ERROR_INSUFFICIENT_BUFFER), 0;
  if (path.size() < nSize) {
    memcpy(lpFilename, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
  }
  // Too small: cut, terminated, the full size returned, as Windows does.
  memcpy(lpFilename, path.data(), nSize - 1);
  lpFilename[nSize - 1] = '\0';
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return nSize;
}

HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
  if (InjectFault("GetModuleHandleA")) return nullptr;
  if (lpModuleName) return fail(ERROR_MOD_NOT_FOUND), nullptr;
  return moduleHandle();
}

void WINAPI ExitProcess(UINT uExitCode) {
  posix_layer::CountCall("ExitProcess");
  exit(static_cast<int>(uExitCode));
}

// --- Child processes --------------------------------------------------------

BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine,
                           LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                           LPVOID lpEnvironment, LPCSTR lpCurrentDirectory, LPSTARTUPINFOA,
                           LPPROCESS_INFORMATION lpProcessInformation) {
  if (InjectFault("CreateProcessA")) return FALSE;
  reapOrphans();
  Launch launch;
  if (!parseLaunch(lpApplicationName, lpCommandLine, lpCurrentDirectory, lpEnvironment, &launch))
    return FALSE;
  pid_t pid = spawnChild(launch);
  if (pid < 0) return FALSE;
  reportChild(pid, lpProcessInformation);
  return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  if (InjectFault("WaitForSingleObject")) return WAIT_FAILED;
  Child* child = childOf(hHandle);
  if (!child) {
    // A file handle is always signalled; anything else cannot be waited on.
    HandleObject* o = posix_layer::PeekHandle(hHandle);
    return o && o->kind == HandleKind::File ? WAIT_OBJECT_0 : WAIT_FAILED;
  }
  if (dwMilliseconds == INFINITE) {
    child->Poll(true);
    return WAIT_OBJECT_0;
  }
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (child->Poll(false)) return WAIT_OBJECT_0;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (elapsed >= dwMilliseconds) return WAIT_TIMEOUT;
    struct timespec pause = {0, 1000000};  // 1 ms
    nanosleep(&pause, nullptr);
  }
}

BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
  if (InjectFault("GetExitCodeProcess")) return FALSE;
  if (hProcess == kCurrentProcess) {
    *lpExitCode = STILL_ACTIVE;
    return TRUE;
  }
  auto* o = static_cast<ChildHandle*>(posix_layer::LookupHandle(hProcess, HandleKind::Process));
  if (!o) return FALSE;
  o->child->Poll(false);
  *lpExitCode = o->child->exitCode;
  return TRUE;
}

// --- Priorities -------------------------------------------------------------

HANDLE WINAPI GetCurrentProcess(void) {
  posix_layer::CountCall("GetCurrentProcess");
  return kCurrentProcess;
}

HANDLE WINAPI GetCurrentThread(void) {
  posix_layer::CountCall("GetCurrentThread");
  return kCurrentThread;
}

BOOL WINAPI SetPriorityClass(HANDLE hProcess, DWORD dwPriorityClass) {
  if (InjectFault("SetPriorityClass")) return FALSE;
  int nice;
  if (!classNice(dwPriorityClass, &nice)) return fail(ERROR_INVALID_PARAMETER);
  if (hProcess == kCurrentProcess) {
    threadNice(dwPriorityClass, currentThreadPriority, &nice);
    if (!setNice(0, nice)) return FALSE;
    currentClass = dwPriorityClass;
    return TRUE;
  }
  auto* o = static_cast<ChildHandle*>(posix_layer::LookupHandle(hProcess, HandleKind::Process));
  if (!o) return FALSE;
  if (o->child->ended) return fail(ERROR_ACCESS_DENIED);
  return setNice(o->child->pid, nice);
}

DWORD WINAPI GetPriorityClass(HANDLE hProcess) {
  if (InjectFault("GetPriorityClass")) return 0;
  if (hProcess == kCurrentProcess) return classOfCurrentProcess();
  Child* child = childOf(hProcess);
  if (!child) return 0;
  int nice;
  if (child->ended || !niceOf(child->pid, &nice)) return fail(ERROR_ACCESS_DENIED), 0;
  return classFromNice(nice);
}

BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority) {
  if (InjectFault("SetThreadPriority")) return FALSE;
  if (hThread == kCurrentThread) {
    int nice;
    if (!threadNice(classOfCurrentProcess(), nPriority, &nice)) return fail(ERROR_INVALID_PARAMETER);
    if (!setNice(0, nice)) return FALSE;
    currentThreadPriority = nPriority;
    return TRUE;
  }
  auto* o = static_cast<ChildHandle*>(posix_layer::LookupHandle(hThread, HandleKind::Thread));
  if (!o) return FALSE;
  int nice;
  if (o->child->ended || !niceOf(o->child->pid, &nice)) return fail(ERROR_ACCESS_DENIED);
  int target;
  if (!threadNice(classFromNice(nice), nPriority, &target)) return fail(ERROR_INVALID_PARAMETER);
  return setNice(o->child->pid, target);
}

int WINAPI GetThreadPriority(HANDLE hThread) {
  if (InjectFault("GetThreadPriority")) return THREAD_PRIORITY_ERROR_RETURN;
  if (hThread == kCurrentThread) return currentThreadPriority;
  auto* o = static_cast<ChildHandle*>(posix_layer::LookupHandle(hThread, HandleKind::Thread));
  if (!o) return THREAD_PRIORITY_ERROR_RETURN;
  int nice;
  if (o->child->ended || !niceOf(o->child->pid, &nice))
    return fail(ERROR_ACCESS_DENIED), THREAD_PRIORITY_ERROR_RETURN;
  // The nearest relative priority to the child's nice within its class.
  int base = 0;
  classNice(classFromNice(nice), &base);
  int relative = (base - nice) / 2;
  return relative < -2 ? -2 : relative > 2 ? 2 : relative;
}

}  // extern "C"
