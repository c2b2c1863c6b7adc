// The demo player: shows what the launcher gave it. Its command line is
//   "<player>" <arguments> /bnd:<offset> "<bundle>"   (document read in place)
//   "<player>" <arguments> <document>                 (document extracted)
// where the extracted document's path is not quoted and may hold spaces; it
// lies in the player's own folder, which is how it is told apart from the
// arguments. The player prints its arguments, the first bytes of the
// document and the files beside it. In a terminal it prints them; as a
// Windows GUI program it writes them to the file named by DEMO_PLAYER_REPORT,
// else to demo-report.txt beside the bundle (in place) or in the current
// folder. DEMO_PLAYER_EXIT sets its exit code; with DEMO_PLAYER_WAIT it waits,
// once its report is written, until that file exists (at most a minute), so
// that tests can hold it running.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/host_path.h"

#ifdef _WIN32
#include "platform/win32.h"
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

std::string Unified(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

std::string OwnPath() {
#ifdef _WIN32
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof(path));
  return path;
#else
  std::error_code error;
  return fs::read_symlink("/proc/self/exe", error).string();
#endif
}

// The text behind the player's own (quoted) path.
std::string ArgumentText(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  const char* line = GetCommandLineA();
  if (*line == '"') {
    const char* end = std::strchr(line + 1, '"');
    line = end ? end + 1 : line + std::strlen(line);
  } else {
    while (*line && *line != ' ' && *line != '\t') ++line;
  }
  if (*line == ' ') ++line;  // the one space that the launcher puts behind it
  return line;
#else
  // The native launcher's process start splits the line at blanks; join it.
  std::string text;
  for (int i = 1; i < argc; ++i) text += (i > 1 ? " " : "") + std::string(argv[i]);
  return text;
#endif
}

// The folder part of a path. Paths are ANSI text: on Windows they are walked
// by characters, since a double-byte character's second byte may look like
// a backslash.
std::string FolderOf(const std::string& path) {
#ifdef _WIN32
  const char* last = nullptr;
  for (const char* at = path.c_str(); *at; at = CharNextA(at)) {
    if (*at == '\\' || *at == '/') last = at;
  }
  return last ? path.substr(0, std::size_t(last - path.c_str())) : ".";
#else
  std::size_t last = path.find_last_of('/');
  return last == std::string::npos ? "." : path.substr(0, last);
#endif
}

// Names and sizes of the entries of a folder (-1 for folders), "." and ".."
// left out.
std::vector<std::pair<std::string, long long>> Listing(const std::string& folder) {
  std::vector<std::pair<std::string, long long>> entries;
#ifdef _WIN32
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return entries;
  do {
    std::string name = found.cFileName;
    if (name == "." || name == "..") continue;
    bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entries.emplace_back(name, isFolder ? -1
                                        : (long long)found.nFileSizeHigh << 32 | found.nFileSizeLow);
  } while (FindNextFileA(search, &found));
  FindClose(search);
#else
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    std::error_code sizeError;
    bool isFolder = entry.is_directory(sizeError);
    entries.emplace_back(entry.path().filename().string(),
                         isFolder ? -1 : (long long)entry.file_size(sizeError));
  }
#endif
  return entries;
}

struct Document {
  std::string form;  // "in place", "extracted" or "none"
  std::string path;
  std::uint64_t offset = 0;
  std::string arguments;  // the user's arguments, without the document
};

Document FindDocument(const std::string& text, const std::string& ownFolder) {
  Document doc;
  // In place: ... /bnd:<digits> "<bundle>" at the end.
  std::size_t bnd = text.rfind("/bnd:");
  if (bnd != std::string::npos) {
    std::size_t digits = bnd + 5, end = digits;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end > digits && end + 1 < text.size() && text[end] == ' ') {
      doc.form = "in place";
      doc.offset = std::strtoull(text.c_str() + digits, nullptr, 10);
      doc.path = text.substr(end + 1);
      // Quoted on Windows; the native process start has taken the quotes.
      if (doc.path.size() >= 2 && doc.path.front() == '"' && doc.path.back() == '"') {
        doc.path = doc.path.substr(1, doc.path.size() - 2);
      }
      doc.arguments = text.substr(0, bnd ? bnd - 1 : 0);
      return doc;
    }
  }
  // Extracted: the rest of the line from the last mention of the player's
  // own folder.
  std::string unified = Unified(text);
  std::string folder = Unified(ownFolder) + "/";
  std::size_t at = unified.rfind(folder);
  if (at != std::string::npos && (at == 0 || text[at - 1] == ' ')) {
    doc.form = "extracted";
    doc.path = text.substr(at);
    doc.arguments = text.substr(0, at ? at - 1 : 0);
    return doc;
  }
  // No document: the launcher put one space behind the arguments.
  doc.form = "none";
  doc.arguments = text;
  if (!doc.arguments.empty() && doc.arguments.back() == ' ') doc.arguments.pop_back();
  return doc;
}

std::string Printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\n') {
      out += "\\n";
    } else if (c >= 0x20 && c < 0x7F) {
      out += char(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

void Report(std::ostream& out, const std::string& text, const Document& doc,
            const std::string& self) {
  out << "demo player: " << self << "\n";
  out << "argument text: [" << text << "]\n";
  out << "arguments: [" << doc.arguments << "]\n";
  if (doc.form == "none") {
    out << "document: none\n";
  } else {
    out << "document: " << doc.form << ", " << doc.path;
    if (doc.form == "in place") out << " at offset " << doc.offset;
    out << "\n";
    std::ifstream in(HostPath(doc.path), std::ios::binary);
    in.seekg(std::streamoff(doc.offset));
    char head[64];
    in.read(head, sizeof head);
    if (!in && in.gcount() == 0) {
      out << "document head: (cannot read)\n";
    } else {
      out << "document head: \"" << Printable(std::string(head, std::size_t(in.gcount())))
          << "\"\n";
    }
  }
  std::string folder = FolderOf(self);
  out << "files beside the player in " << folder << ":\n";
  std::vector<std::string> lines;
  for (const auto& [name, size] : Listing(folder)) {
    lines.push_back("  " + name + "  " + (size < 0 ? "(folder)" : std::to_string(size) + " bytes"));
  }
  std::sort(lines.begin(), lines.end());
  for (const std::string& line : lines) out << line << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  const char* exitText = std::getenv("DEMO_PLAYER_EXIT");
  int exitCode = exitText ? std::atoi(exitText) : 0;
  std::string self = OwnPath();
  std::string text = ArgumentText(argc, argv);
  Document doc = FindDocument(text, FolderOf(self));

  std::ostringstream report;
  Report(report, text, doc, self);

  const char* reportPath = std::getenv("DEMO_PLAYER_REPORT");
  std::string target = reportPath ? reportPath : "";
#ifdef _WIN32
  // A GUI program has no terminal: the report goes into a file.
  if (target.empty()) {
    target = (doc.form == "in place" ? FolderOf(doc.path) : std::string(".")) + "\\demo-report.txt";
  }
#endif
  if (!target.empty()) {
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << report.str();
  } else {
    std::fputs(report.str().c_str(), stdout);
  }
  if (const char* wait = std::getenv("DEMO_PLAYER_WAIT")) {
    std::error_code error;
    for (int i = 0; i < 1200 && !fs::exists(wait, error); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  return exitCode;
}
