# cmake -DSOURCE=<tree> -DWORK=<scratch folder> -P missing_packages.cmake
#
# Configures the tree once per case, with one package hidden: the result
# and the package named must be as the case says.
set(hideZlib -DCMAKE_DISABLE_FIND_PACKAGE_ZLIB=ON)
set(hideCli11 -DMKBUNDLE_CLI11_DIR=${WORK}/no-cli11)
set(hideJson -DMKBUNDLE_JSON_DIR=${WORK}/no-json)
# name | options (separated by commas) | configures? | text the output must hold
set(cases
  "zlib|${hideZlib}|no|missing: zlib1g-dev (apt-get install zlib1g-dev"
  "CLI11|${hideCli11}|no|missing: libcli11-dev (apt-get install libcli11-dev"
  "JSON|${hideJson}|no|missing: nlohmann-json3-dev (apt-get install nlohmann-json3-dev"
  "both|${hideZlib},${hideCli11}|no|missing: zlib1g-dev libcli11-dev"
  "tests off|${hideZlib},-DRUNNER_TESTS=OFF|yes|mkbundle is not built")
set(failures 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 options)
  list(GET fields 2 configures)
  list(GET fields 3 expected)
  string(REPLACE "," ";" options "${options}")
  file(REMOVE_RECURSE ${WORK}/build)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build ${options}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \t\r\n]+" " " text "${out}${err}")
  set(ok TRUE)
  if((result EQUAL 0) AND configures STREQUAL "no")
    set(ok FALSE)
  elseif(NOT (result EQUAL 0) AND configures STREQUAL "yes")
    set(ok FALSE)
  endif()
  string(FIND "${text}" "${expected}" at)
  if(at EQUAL -1)
    set(ok FALSE)
  endif()
  if(ok)
    message(STATUS "${name}: as expected")
  else()
    message(STATUS "${name}: configure returned ${result}, output:\n${out}${err}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
if(failures)
  message(FATAL_ERROR "${failures} case(s) not as expected")
endif()
