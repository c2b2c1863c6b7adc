// Block names and tags: what the launcher accepts, and what Windows does
// with a name once the launcher creates a file of it.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "tools/mkbundle/mkbundle.h"

namespace mkbundle {

namespace {

// Device names that Windows opens as devices in any folder, also with an
// extension ("nul.txt").
bool ReservedDeviceName(std::string_view name) {
  std::string stem(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) c = char(std::toupper((unsigned char)c));
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices) {
    if (stem == device) return true;
  }
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

}  // namespace

std::string NameProblem(std::string_view name, bool extracted,
                        std::optional<std::size_t> folderLimit) {
  const std::string quoted = "'" + std::string(name) + "'";
  if (std::string problem = bundle::BareNameProblem(name); !problem.empty()) return problem;
  if (!extracted) return "";
  if (name.front() == '.') {
    return "the name " + quoted +
           " begins with a dot: the launcher's clean-up passes over such files, and the "
           "extraction folder would stay behind";
  }
  for (unsigned char c : name) {
    if (c < 0x20 || std::strchr("<>\"|?*", c)) {
      return "the name " + quoted + " holds a character that Windows file names cannot hold";
    }
  }
  if (name.back() == ' ' || name.back() == '.') {
    return "the name " + quoted + " ends in a space or a dot, which Windows drops";
  }
  if (ReservedDeviceName(name)) {
    return "the name " + quoted + " is a Windows device name";
  }
  if (!folderLimit) return "";
  std::size_t longest = LongestNameBehind(DWORD(std::min<std::size_t>(*folderLimit, MAX_PATH)));
  if (name.size() > longest) {
    return "the name " + quoted + " has " + std::to_string(name.size()) +
           " bytes: behind an extraction folder of up to " + std::to_string(*folderLimit) +
           " bytes (--folder-limit) only " + std::to_string(longest) +
           " fit in the launcher's 260-byte path";
  }
  return "";
}

std::string LongNameNote(std::string_view name, std::optional<std::size_t> folderLimit) {
  if (folderLimit || name.size() <= LongestNameBehind(kLongestFolder)) return "";
  // A name of L bytes fits behind folders of up to LongestNameBehind(L)
  // bytes: the sum is what is bounded.
  return "note: the name '" + std::string(name) + "' (" + std::to_string(name.size()) +
         " bytes) fits behind extraction folders of up to " +
         std::to_string(LongestNameBehind(DWORD(name.size()))) +
         " bytes; runs from deeper folders extract into another candidate location";
}

std::string HexOf(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : bytes) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  return hex;
}

std::string TagText(DWORD tag) {
  std::string text;
  bool printable = true;
  for (int i = 0; i < 4; ++i) {
    char c = char(tag >> (8 * i));
    printable = printable && c >= 0x20 && c < 0x7F;
    text += c;
  }
  if (printable) return text;
  return "0x" + HexOf(std::string(text.rbegin(), text.rend()));  // as the number reads
}

}  // namespace mkbundle
