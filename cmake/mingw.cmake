# The mingw-w64 cross toolchain of RUNNER_MINGW_TRIPLET, shared by the
# toolchain files mingw-i686.cmake and mingw-x86_64.cmake.
set(CMAKE_SYSTEM_NAME Windows)
# The posix-threads flavour: its libstdc++ has std::mutex, which GoogleTest
# needs. runner.exe links no run-time library, so it is the same with both.
set(CMAKE_C_COMPILER ${RUNNER_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RUNNER_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${RUNNER_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${RUNNER_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Tests run under Wine, in the build folder's prefix (tests/wine/wine-run,
# which picks Wine's loader by the program's machine).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/wine/wine-run)
