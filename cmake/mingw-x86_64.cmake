# The x86-64 build of the same sources: where the kernel cannot run 32-bit
# programs, and so no 32-bit Wine, the Wine tests run this build under
# 64-bit Wine. runner.exe itself is the i686 build (mingw-i686.cmake).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(RUNNER_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
