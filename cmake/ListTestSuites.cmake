# Run by ctest before it starts (see nl_discover_tests in NativeLayer.cmake):
# lists the GoogleTest suites of a test executable and writes one ctest entry
# per suite, which runs every test of that suite in one process.
#
# Set by the caller: NL_SUITES_EXECUTABLE, NL_SUITES_EXECUTOR (the emulator
# command of a cross build, a list), NL_SUITES_WORKING_DIR, NL_SUITES_PREFIX,
# NL_SUITES_PROPERTIES (a list of property names and values),
# NL_SUITES_PROCESSOR (the names of suites whose code depends on the
# processor, see nl_processor_dependent) and NL_SUITES_FILE (the ctest file
# to write).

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
# Every suite also gets the label "processor" or "portable", beside the
# labels its caller gave.
set(labels "")
set(other_properties "")
set(next_is_labels FALSE)
foreach(item IN LISTS NL_SUITES_PROPERTIES)
  if(next_is_labels)
    list(APPEND labels ${item})
    set(next_is_labels FALSE)
  elseif(item STREQUAL "LABELS")
    set(next_is_labels TRUE)
  else()
    list(APPEND other_properties ${item})
  endif()
endforeach()
_nl_bracket(properties WORKING_DIRECTORY ${NL_SUITES_WORKING_DIR} ${other_properties})

# Comments name type and value parameters, which may hold anything.
string(REGEX REPLACE " *#[^\n]*" "" output "${output}")
string(REPLACE ";" "" output "${output}")
string(REPLACE "\n" ";" lines "${output}")
set(script "")
set(count 0)
set(found "")
foreach(line IN LISTS lines)
  # A suite line ("Suite." or "Instance/Suite/0.") starts in the first
  # column; its tests follow, indented.
  if(line MATCHES "^[^ ].*\\.$" AND NOT line MATCHES "gtest_main")
    string(REGEX REPLACE "\\.$" "" suite "${line}")
    set(name "${NL_SUITES_PREFIX}${suite}")
    # "Instance/Suite" and "Suite/0" (parameterised and typed suites) are
    # Suite's.
    string(REPLACE "/" ";" parts "${suite}")
    set(kind portable)
    foreach(part IN LISTS parts)
      # list(FIND), not IN_LIST: ctest reads this without the project's
      # policies.
      list(FIND NL_SUITES_PROCESSOR "${part}" at)
      if(at GREATER -1)
        set(kind processor)
        list(APPEND found ${part})
      endif()
    endforeach()
    set(suite_labels ${labels} ${kind})
    string(APPEND script "add_test([==[${name}]==]${command} [==[--gtest_filter=${suite}.*]==])\n"
                         "set_tests_properties([==[${name}]==] PROPERTIES${properties} LABELS \"${suite_labels}\")\n")
    if(suite MATCHES "^DISABLED_")
      string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES DISABLED TRUE)\n")
    endif()
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${NL_SUITES_EXECUTABLE} lists no test suite:\n${output}")
endif()
# A suite name read from a source but absent from the program was read
# wrongly (a macro split over lines, a suite compiled out): its tests would
# silently lose their run on the processor without NEON.
foreach(suite IN LISTS NL_SUITES_PROCESSOR)
  list(FIND found "${suite}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${NL_SUITES_EXECUTABLE}: the processor-dependent suite "
            "${suite}, read from its sources, is not among its tests")
  endif()
endforeach()
file(WRITE ${NL_SUITES_FILE} "${script}")
