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
endfunction()
