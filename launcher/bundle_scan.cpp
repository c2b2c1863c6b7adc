// The walk over the bundle's trailers, from the end of the file back to the
// END trailer behind the launcher image: once to size, once to extract.
#include "launcher/bundle_file.h"
#include "launcher/bundle_format.h"
#include "launcher/bundle_launcher.h"

namespace {

// Bytes behind the last trailer of a signed bundle of `size` bytes: its
// certificate table and the signer's padding; 0 when it has none.
DWORD SignedTail(HANDLE file, DWORD size) {
  BYTE header[kImageHeaderBytes];
  if (!ReadAt(file, 0, FILE_BEGIN, header, sizeof(header))) return 0;
  DWORD start = CertificateTableStart(header, sizeof(header), size);
  // The table lies behind the image, so the bytes before it exist.
  DWORD tail = size - start;
  if (!start || !ReadAt(file, LONG(0u - tail - kSignerAlignment), FILE_END, header,
                        kSignerAlignment)) {
    return 0;
  }
  return tail + SignerPadding(header);
}

}  // namespace

int BundleLauncher::ScanBundle() {
  bundleFile = CreateFileA(modulePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_RANDOM_ACCESS | FILE_ATTRIBUTE_NORMAL, nullptr);
  if (bundleFile == INVALID_HANDLE_VALUE) return 0;

  DWORD tail = 0;  // bytes behind the last trailer: a signed bundle's certificate table
  int result = 1;
  for (int pass = 0; pass < 2 && result; ++pass) {
    DWORD total = 0;
    DWORD longestName = 0;  // of the blocks that will be extracted
    DWORD end = SetFilePointer(bundleFile, LONG(0u - tail), nullptr, FILE_END);
    if (end == INVALID_SET_FILE_POINTER) {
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
        if (pass == 0) result = ChooseExtractionFolder(total, longestName);
        break;
      }
      if (kind == BLOCK_UNKNOWN) {
        // An unsigned bundle's walk never gets here. Only a file whose walk
        // fails so is asked for a certificate table at its end; with one,
        // the sizing pass starts again in front of it.
        if (pass == 0 && tail == 0 && (tail = SignedTail(bundleFile, end)) != 0) {
          pass = -1;
        } else {
          result = 0;
        }
        break;
      }
      // A larger size would be a forward move, which can bring the walk
      // back to the same trailer for ever.
      if (trailer.storedSize > kMaxBlockSize) {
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
      if (pass == 0 && IsExtracted(trailer.tag, trailer.method)) {
        total += ExtractedSize(trailer);
        DWORD length = NameLength(trailer.name);
        if (length > longestName) longestName = length;
      }
      if (MoveBack(bundleFile, trailer.storedSize) == INVALID_SET_FILE_POINTER) {
        result = 0;
        break;
      }
    }
  }
  CloseHandle(bundleFile);
  return result;
}
