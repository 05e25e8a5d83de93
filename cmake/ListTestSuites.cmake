# Run by ctest before it starts (see nl_discover_tests in NativeLayer.cmake):
# lists the GoogleTest suites of a test executable and writes one ctest entry
# per suite, which runs every test of that suite in one process.
#
# Set by the caller: NL_SUITES_EXECUTABLE, NL_SUITES_EXECUTOR (the emulator
# command of a cross build, a list), NL_SUITES_WORKING_DIR, NL_SUITES_PREFIX,
# NL_SUITES_PROPERTIES (a list of property names and values) and
# NL_SUITES_FILE (the ctest file to write).

execute_process(
  COMMAND ${NL_SUITES_EXECUTOR} ${NL_SUITES_EXECUTABLE} --gtest_list_tests
  WORKING_DIRECTORY ${NL_SUITES_WORKING_DIR}
  TIMEOUT 120
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot list the tests of ${NL_SUITES_EXECUTABLE} "
          "(${result}):\n${output}\n${errors}")
endif()

function(_nl_bracket out)
  set(text "")
  foreach(item IN LISTS ARGN)
    string(APPEND text " [==[${item}]==]")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

_nl_bracket(command ${NL_SUITES_EXECUTOR} ${NL_SUITES_EXECUTABLE})
_nl_bracket(properties WORKING_DIRECTORY ${NL_SUITES_WORKING_DIR} ${NL_SUITES_PROPERTIES})

# Comments name type and value parameters, which may hold anything.
string(REGEX REPLACE " *#[^\n]*" "" output "${output}")
string(REPLACE ";" "" output "${output}")
string(REPLACE "\n" ";" lines "${output}")
set(script "")
set(count 0)
foreach(line IN LISTS lines)
  # A suite line ("Suite." or "Instance/Suite/0.") starts in the first
  # column; its tests follow, indented.
  if(line MATCHES "^[^ ].*\\.$" AND NOT line MATCHES "gtest_main")
    string(REGEX REPLACE "\\.$" "" suite "${line}")
    set(name "${NL_SUITES_PREFIX}${suite}")
    string(APPEND script "add_test([==[${name}]==]${command} [==[--gtest_filter=${suite}.*]==])\n"
                         "set_tests_properties([==[${name}]==] PROPERTIES${properties})\n")
    if(suite MATCHES "^DISABLED_")
      string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES DISABLED TRUE)\n")
    endif()
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${NL_SUITES_EXECUTABLE} lists no test suite:\n${output}")
endif()
file(WRITE ${NL_SUITES_FILE} "${script}")
