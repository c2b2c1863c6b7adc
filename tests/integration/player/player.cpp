// A stand-in player for the launcher's tests. It writes what it was given to
// the report file named by RUNNER_TEST_REPORT, one "key=value" per line, and
// exits with RUNNER_TEST_EXIT (default 0):
//   arg=<each argument>          cmdline=<the whole command line>
//   cwd=<working folder>         self=<own path>
//   sibling=<name> <size>        (each entry of its own folder; "dir" for folders)
//   doc.kind=inplace|file|none   doc.path=...   doc.offset=...
//   doc.length=<bytes from the document's start to the file's end>
//   doc.head=<hex of its first 64 bytes>
//   folder.mode=<its own folder's permission bits, octal> (POSIX)
//   folder.dacl=<its own folder's access list as SDDL>, user=<its user's
//   SID> (Windows)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/host_path.h"

#ifdef _WIN32
#include <windows.h>
#include <sddl.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

std::string CommandLine(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  return GetCommandLineA();
#else
  std::string line;
  for (int i = 0; i < argc; ++i) line += (i ? " " : "") + std::string(argv[i]);
  return line;
#endif
}

fs::path OwnPath(char** argv) {
#ifdef _WIN32
  (void)argv;
  char path[MAX_PATH * 4] = {};
  GetModuleFileNameA(nullptr, path, sizeof(path));
  return fs::path(path);
#else
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path(argv[0]) : self;
#endif
}

void ReportDocument(std::ostream& out, const std::string& kind, const std::string& path,
                    std::uint64_t offset) {
  out << "doc.kind=" << kind << "\ndoc.path=" << path << "\ndoc.offset=" << offset << "\n";
  std::ifstream in(HostPath(path), std::ios::binary);
  if (!in) {
    out << "doc.error=cannot open\n";
    return;
  }
  in.seekg(0, std::ios::end);
  std::uint64_t size = std::uint64_t(in.tellg());
  out << "doc.length=" << (size >= offset ? size - offset : 0) << "\n";
  in.seekg(std::streamoff(offset));
  char head[64];
  in.read(head, sizeof(head));
  static const char kHex[] = "0123456789abcdef";
  out << "doc.head=";
  for (std::streamsize i = 0; i < in.gcount(); ++i) {
    out << kHex[(unsigned char)head[i] >> 4] << kHex[(unsigned char)head[i] & 15];
  }
  out << "\n";
}

// Who may use the folder the player was started from.
void ReportFolderAccess(std::ostream& out, const fs::path& folder) {
#ifdef _WIN32
  DWORD size = 0;
  GetFileSecurityA(folder.string().c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
  std::vector<BYTE> descriptor(size ? size : 1);
  char* text = nullptr;
  if (GetFileSecurityA(folder.string().c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), size,
                       &size) &&
      ConvertSecurityDescriptorToStringSecurityDescriptorA(
          descriptor.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    out << "folder.dacl=" << text << "\n";
    LocalFree(text);
  }
  HANDLE token = nullptr;
  BYTE user[256];
  char* sid = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
      GetTokenInformation(token, TokenUser, user, sizeof(user), &size) &&
      ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &sid)) {
    out << "user=" << sid << "\n";
    LocalFree(sid);
  }
  if (token) CloseHandle(token);
#else
  struct stat st;
  if (stat(folder.c_str(), &st) == 0) {
    char mode[8];
    std::snprintf(mode, sizeof(mode), "%o", unsigned(st.st_mode & 07777));
    out << "folder.mode=" << mode << "\n";
  }
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const char* reportPath = std::getenv("RUNNER_TEST_REPORT");
  const char* exitText = std::getenv("RUNNER_TEST_EXIT");
  int exitCode = exitText ? std::atoi(exitText) : 0;
  if (!reportPath) return exitCode;

  std::ofstream out(reportPath, std::ios::binary | std::ios::trunc);
  for (int i = 1; i < argc; ++i) out << "arg=" << argv[i] << "\n";
  out << "cmdline=" << CommandLine(argc, argv) << "\n";
  std::error_code error;
  out << "cwd=" << fs::current_path(error).string() << "\n";
  fs::path self = OwnPath(argv);
  out << "self=" << self.string() << "\n";
  ReportFolderAccess(out, self.parent_path());
  for (const auto& entry : fs::directory_iterator(self.parent_path(), error)) {
    std::error_code sizeError;
    out << "sibling=" << entry.path().filename().string() << " ";
    if (entry.is_directory(sizeError)) {
      out << "dir\n";
    } else {
      out << entry.file_size(sizeError) << "\n";
    }
  }

  // "/bnd:N" followed by the bundle: the document lies in the bundle at N.
  // Otherwise the last argument, if any, names the extracted document.
  std::vector<std::string> args(argv + 1, argv + argc);
  bool found = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].rfind("/bnd:", 0) == 0 && i + 1 < args.size()) {
      ReportDocument(out, "inplace", args[i + 1], std::strtoull(args[i].c_str() + 5, nullptr, 10));
      found = true;
      break;
    }
  }
  if (!found && !args.empty() && fs::is_regular_file(HostPath(args.back()), error)) {
    ReportDocument(out, "file", args.back(), 0);
    found = true;
  }
  if (!found) out << "doc.kind=none\n";
  out.close();
  return exitCode;
}
