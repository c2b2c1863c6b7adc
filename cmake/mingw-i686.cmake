# 32-bit Windows: the build of runner.exe.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(RUNNER_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
