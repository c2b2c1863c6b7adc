// Where the extraction folder goes: the first of four candidate locations
// on a fixed, network or RAM drive with room, in a free name vexplay0..9.
#pragma once

#include "platform/win32.h"

// Total bytes, free bytes and bytes per cluster of the drive at `root`, each
// only if asked for; both byte counts are held below 2 GiB. 1 on success,
// 0 (nothing written) when the drive can't be asked.
int GetDiskSpace(const char* root, DWORD* totalBytes, DWORD* freeBytes, DWORD* bytesPerCluster);
