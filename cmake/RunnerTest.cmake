# runner_add_test(NAME SOURCES src... [LIBS lib...] [NATIVE_ONLY] [ENV VAR=VALUE...])
#
# One GoogleTest executable and one CTest test. Natively it runs directly
# (under the sanitizers of the native build); in the win32 build it is a
# static Windows program that CTest runs under Wine through the emulator of
# the toolchain file. NATIVE_ONLY tests (those that need the layer's fault
# injection) are not built for win32.
function(runner_add_test name)
  cmake_parse_arguments(T "NATIVE_ONLY" "" "SOURCES;LIBS;ENV" ${ARGN})
  if(T_NATIVE_ONLY AND WIN32)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main)
  if(WIN32)
    target_link_options(${name} PRIVATE -static)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  if(T_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
  if(WIN32)
    runner_wine_test(${name})
  endif()
endfunction()

# runner_wine_test(TEST...)
#
# Marks tests that run Windows programs under Wine (through the emulator or
# by calling tests/wine/wine-run themselves): they need the booted prefix
# (the fixture wine_prefix boots it once per run), and wine-run's exit code
# 77, "Wine cannot run here", counts as skipped (outside CI only: under
# CI=true wine-run fails instead).
#
# They carry the label `wine`: `ctest -LE wine` runs the rest, which need no
# Wine (e.g. the checks of runner.exe's image, label `image`).
function(runner_wine_test)
  set_tests_properties(${ARGN} PROPERTIES
    FIXTURES_REQUIRED wine_prefix
    SKIP_RETURN_CODE 77)
  foreach(test IN LISTS ARGN)
    set_property(TEST ${test} APPEND PROPERTY LABELS wine)
  endforeach()
endfunction()

# The machine of the Windows programs (i386 in the win32 build, x86_64 in
# win64), recorded in the cache, where wine-run finds it for a prefix that
# is not booted yet.
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(RUNNER_WINE_MACHINE x86_64 CACHE INTERNAL "")
  else()
    set(RUNNER_WINE_MACHINE i386 CACHE INTERNAL "")
  endif()
endif()

# The harness, for tests that call it themselves.
set(RUNNER_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/../tests/wine/wine-run)
cmake_path(NORMAL_PATH RUNNER_WINE_RUN)

# runner_add_test_areas()
#
# Adds every sub-folder of the calling folder that has a CMakeLists.txt, in
# name order: each is one area's tests.
function(runner_add_test_areas)
  file(GLOB areas LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT areas)
  foreach(area IN LISTS areas)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${area}/CMakeLists.txt)
      add_subdirectory(${area})
    endif()
  endforeach()
endfunction()
