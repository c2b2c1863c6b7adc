// One launch of the bundle: every path, handle and flag of it, and each step
// as an operation. WinMain makes one on the heap and runs the steps in order.
#pragma once

#include "launcher/bundle_format.h"
#include "platform/win32.h"

// Each step lives in its own file (launcher/): the steps call one another
// only through this class, and the scan and the extraction share the bundle
// file's position through bundle_file.h.
class BundleLauncher {
 public:
  // bundle_launcher.cpp
  BundleLauncher(HINSTANCE instance, LPSTR arguments);
  // Takes "/k" (or else "-k") out of the argument text; always nonzero.
  int ParseKeepOption();

  // bundle_scan.cpp: walks the bundle twice: sizes, chooses the folder,
  // extracts. 0 on failure.
  int ScanBundle();
  // block_extract.cpp: writes one block into the folder, or notes where a
  // stored document lies. Enters with the bundle at the block's trailer,
  // leaves it at its data.
  int ExtractBlock(const BlockTrailer& trailer);
  // extraction_folder.cpp: creates the hidden folder on the first candidate
  // with room for `total` bytes and, inside it, for a name of `longestName`
  // bytes.
  int ChooseExtractionFolder(DWORD total, DWORD longestName);

  // player_launch.cpp: starts the player; nonzero when its process exists.
  int StartPlayer();
  void LowerPriority();
  void WaitForPlayer();
  // Closes the player's handle and removes the folder unless it is kept.
  void CleanUp();

  HINSTANCE instance;
  LPSTR arguments;           // not owned; the keep option is cut out in place
  HANDLE bundleFile;         // open only within ScanBundle
  char modulePath[MAX_PATH];
  char folderPath[MAX_PATH];  // no trailing separator; empty until created
  DWORD removeFolder;
  char documentPath[MAX_PATH];
  DWORD documentOffset;      // nonzero: the document is read in place there
  char playerPath[MAX_PATH];
  HANDLE playerProcess;
};
