# Run by ctest before it starts (see nl_discover_tests in NativeLayer.cmake):
# lists the GoogleTest suites of a test executable and writes one ctest entry
# per suite, which runs every test of that suite in one process.
#
# Set by the caller: NL_SUITES_EXECUTABLE, NL_SUITES_EXECUTOR (the emulator
# command of a cross build, a list), NL_SUITES_WORKING_DIR, NL_SUITES_PREFIX,
# NL_SUITES_PROPERTIES (a list of property names and values),
# NL_SUITES_PROCESSOR (the names of suites whose code depends on the
# processor, see nl_processor_dependent), NL_SUITES_FILE (the ctest file
# to write), NL_SUITES_PER_ENTRY (the most suites one entry runs) and
# NL_SUITES_SECONDS (the table of entries' measured seconds, see
# tools/build_time/arm_test_seconds.txt).
#
# Under the emulator a process start costs about half a second of processor
# time (qemu, the dynamic loader, the libraries' and the tests' static
# initialisers) and every process translates again the code it runs, while
# most suites take less than that: short suites of one executable and one
# label therefore share an entry, named after its suites joined by "+"
# (`ctest -R Suite` still finds it), up to NL_SUITES_PER_ENTRY of them or a
# ten seconds by the table. A suite the table says is long, and a disabled
# one, stays an entry of its own. Every entry's COST is its suites' seconds
# from the table (unknown ones count as short), so that a build folder that
# has never run its tests (ctest has no times of its own yet) starts the
# long entries first instead of finding them in the tail of the run.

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

# Milliseconds of the entries the table knows (see NL_SUITES_SECONDS): math()
# counts in whole numbers.
function(_nl_milliseconds text out)
  set(${out} "" PARENT_SCOPE)
  if(text MATCHES "^([0-9]+)[.]?([0-9]*)$")
    set(fraction "${CMAKE_MATCH_2}000")
    string(SUBSTRING "${fraction}" 0 3 fraction)
    # "1" before the fraction keeps its leading zeros from making it octal.
    math(EXPR ms "${CMAKE_MATCH_1} * 1000 + 1${fraction} - 1000")
    set(${out} ${ms} PARENT_SCOPE)
  endif()
endfunction()
if(NL_SUITES_SECONDS AND EXISTS "${NL_SUITES_SECONDS}")
  file(STRINGS "${NL_SUITES_SECONDS}" rows REGEX "^[^#]")
  foreach(row IN LISTS rows)
    if(row MATCHES "^([^\t]+)\t([0-9.]+)$")
      string(MAKE_C_IDENTIFIER "${CMAKE_MATCH_1}" key)
      _nl_milliseconds(${CMAKE_MATCH_2} ms_${key})
    endif()
  endforeach()
endif()
if(NOT NL_SUITES_PER_ENTRY)
  set(NL_SUITES_PER_ENTRY 1)
endif()
# A suite of at least this many milliseconds is an entry of its own; an
# entry of short suites closes when it reaches it.
set(alone_ms 10000)
# Unknown suites (new ones) are taken for short ones.
set(unknown_ms 500)

# Writes the ctest lines of the entry of <suites> (one label kind, <kind>)
# into the caller's script, with the cost <ms>.
macro(_nl_write_entry kind ms)
  set(entry_suites ${ARGN})
  list(JOIN entry_suites "+" entry_name)
  set(name "${NL_SUITES_PREFIX}${entry_name}")
  list(TRANSFORM entry_suites APPEND ".*" OUTPUT_VARIABLE patterns)
  list(JOIN patterns ":" filter)
  set(suite_labels ${labels} ${kind})
  math(EXPR whole "${ms} / 1000")
  math(EXPR tenths "${ms} % 1000 / 100")
  string(APPEND script "add_test([==[${name}]==]${command} [==[--gtest_filter=${filter}]==])\n"
                       "set_tests_properties([==[${name}]==] PROPERTIES${properties} "
                       "LABELS \"${suite_labels}\" COST ${whole}.${tenths})\n")
  if(entry_name MATCHES "^DISABLED_")
    string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES DISABLED TRUE)\n")
  endif()
endmacro()

# Comments name type and value parameters, which may hold anything.
string(REGEX REPLACE " *#[^\n]*" "" output "${output}")
string(REPLACE ";" "" output "${output}")
string(REPLACE "\n" ";" lines "${output}")
set(script "")
set(count 0)
set(found "")
foreach(kind portable processor)
  set(open_${kind} "")
  set(open_${kind}_ms 0)
endforeach()
foreach(line IN LISTS lines)
  # A suite line ("Suite." or "Instance/Suite/0.") starts in the first
  # column; its tests follow, indented.
  if(line MATCHES "^[^ ].*\\.$" AND NOT line MATCHES "gtest_main")
    string(REGEX REPLACE "\\.$" "" suite "${line}")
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
    string(MAKE_C_IDENTIFIER "${NL_SUITES_PREFIX}${suite}" key)
    if(DEFINED ms_${key} AND NOT ms_${key} STREQUAL "")
      set(ms ${ms_${key}})
    else()
      set(ms ${unknown_ms})
    endif()
    if(NL_SUITES_PER_ENTRY LESS_EQUAL 1 OR suite MATCHES "^DISABLED_"
       OR ms GREATER_EQUAL alone_ms)
      _nl_write_entry(${kind} ${ms} ${suite})
    else()
      list(APPEND open_${kind} ${suite})
      math(EXPR open_${kind}_ms "${open_${kind}_ms} + ${ms}")
      list(LENGTH open_${kind} open_count)
      if(open_count GREATER_EQUAL NL_SUITES_PER_ENTRY OR open_${kind}_ms GREATER_EQUAL alone_ms)
        _nl_write_entry(${kind} ${open_${kind}_ms} ${open_${kind}})
        set(open_${kind} "")
        set(open_${kind}_ms 0)
      endif()
    endif()
    math(EXPR count "${count} + 1")
  endif()
endforeach()
foreach(kind portable processor)
  if(open_${kind})
    _nl_write_entry(${kind} ${open_${kind}_ms} ${open_${kind}})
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
