// The walk over the bundle's trailers, from the end of the file back to the
// END trailer behind the launcher image: once to size, once to extract.
#include "launcher/bundle_file.h"
#include "launcher/bundle_format.h"
#include "launcher/bundle_launcher.h"

int BundleLauncher::ScanBundle() {
  bundleFile = CreateFileA(modulePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_RANDOM_ACCESS | FILE_ATTRIBUTE_NORMAL, nullptr);
  if (bundleFile == INVALID_HANDLE_VALUE) return 0;

  int result = 1;
  for (int pass = 0; pass < 2 && result; ++pass) {
    DWORD total = 0;
    if (SetFilePointer(bundleFile, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER) {
      result = 0;
      break;
    }
    for (;;) {
      BlockTrailer trailer;
      if (!ReadTrailer(bundleFile, &trailer)) {
        result = 0;
        break;
      }
      BlockKind kind = KindOfTag(trailer.tag);
      if (kind == BLOCK_END) {
        if (pass == 0) result = ChooseExtractionFolder(total);
        break;
      }
      // A larger size would be a forward move, which can bring the walk
      // back to the same trailer for ever.
      if (kind == BLOCK_UNKNOWN || trailer.storedSize > kMaxBlockSize) {
        result = 0;
        break;
      }
      // The extraction pass hands a stored document to ExtractBlock too: it
      // records where the document lies.
      if (pass == 1 && kind != BLOCK_SKIPPED) {
        if (!ExtractBlock(trailer)) {
          result = 0;
          break;
        }
        continue;
      }
      if (pass == 0 && IsExtracted(trailer.tag, trailer.method)) total += ExtractedSize(trailer);
      if (MoveBack(bundleFile, trailer.storedSize) == INVALID_SET_FILE_POINTER) {
        result = 0;
        break;
      }
    }
  }
  CloseHandle(bundleFile);
  return result;
}
