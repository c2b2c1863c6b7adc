# text_add_code_page_test(NAME SOURCES src... LIBS lib...)
#
# One test program, run twice: once in a multibyte code page and once in
# 1252, each chosen by the locale of the run and named in RUNNER_TEST_ACP
# so that the program can check that it got it. Under Wine the pages are
# the system's own (932 for a Japanese locale), natively the layer's
# (65001 for a UTF-8 locale).
function(text_add_code_page_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  if(WIN32)
    set(multibyte LC_ALL=ja_JP.UTF-8 RUNNER_TEST_ACP=932)
    set(singleByte "LC_ALL=en_US.UTF-8;RUNNER_TEST_ACP=1252")
  else()
    set(multibyte LC_ALL=C.UTF-8 RUNNER_TEST_ACP=65001)
    set(singleByte "LC_ALL=C;RUNNER_TEST_ACP=1252")
  endif()
  runner_add_test(${name} SOURCES ${T_SOURCES} LIBS ${T_LIBS} ENV ${multibyte})
  add_test(NAME ${name}_1252 COMMAND ${name})
  set_tests_properties(${name}_1252 PROPERTIES ENVIRONMENT "${singleByte}")
  if(WIN32)
    runner_wine_test(${name}_1252)
  endif()
endfunction()
