# Build helpers shared by every folder. See README.md, "For developers".

include_guard(GLOBAL)

set(NL_SOURCE_ROOT ${CMAKE_SOURCE_DIR})

# nl_library(<name> SRCS ... [DEPS ...] [ALWAYSLINK])
#
# One static library per source folder. Sources are included as
# "folder/file.h" from the repository root. ALWAYSLINK is for libraries whose
# objects register themselves from static initialisers (protobuf descriptors,
# name registries): anything that links <name> links it whole-archive, so the
# linker can never drop an object that nothing references by symbol.
function(nl_library name)
  cmake_parse_arguments(ARG "ALWAYSLINK" "" "SRCS;DEPS" ${ARGN})
  if(ARG_ALWAYSLINK)
    add_library(${name}_objects STATIC ${ARG_SRCS})
    target_include_directories(${name}_objects PUBLIC ${NL_SOURCE_ROOT})
    target_link_libraries(${name}_objects PUBLIC ${ARG_DEPS})
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE
        "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}_objects>")
    set_property(GLOBAL APPEND PROPERTY NL_UNITY_TARGETS ${name}_objects)
  else()
    add_library(${name} STATIC ${ARG_SRCS})
    target_include_directories(${name} PUBLIC ${NL_SOURCE_ROOT})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    set_property(GLOBAL APPEND PROPERTY NL_UNITY_TARGETS ${name})
  endif()
endfunction()

# nl_test(<name> SRCS ... [DEPS ...] [ALONE])
#
# GoogleTest sources of a folder; every TEST becomes its own ctest entry.
#
# The tests of one subsystem (the first folder of the path: util/, speech/,
# inputmethod/, ...) are linked into one executable, tests/<subsystem>_tests
# in the build folder: one link and one test listing per subsystem instead
# of per folder. <name> is the object library holding this call's compiled
# sources, so target_compile_definitions(<name> ...), add_dependencies and
# friends work on it as on any target; its DEPS (and anything linked to it
# later) are linked into the subsystem's executable. With
# -DNL_TEST_EXECUTABLES=folder every call builds its own executable <name>
# instead, which shows a folder whose tests lack a DEPS entry that another
# folder of the subsystem happens to link.
#
# ALONE gives the call an executable <name> of its own in any case: for
# tests that need a process in which nothing else is linked, such as one
# that loads a library registering schemas or types which the rest of the
# subsystem's tests link directly.
#
# Discovery runs when ctest starts, so a cross build lists its tests through
# the emulator only when they are about to run.
function(nl_test name)
  cmake_parse_arguments(ARG "ALONE" "" "SRCS;DEPS" ${ARGN})
  if(NL_TEST_EXECUTABLES STREQUAL "folder" OR ARG_ALONE)
    add_executable(${name} ${ARG_SRCS})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
    _nl_test_build_settings(${name})
    _nl_note_processor_suites(${name} "${ARG_SRCS}")
    nl_discover_tests(${name} PROPERTIES LABELS native)
    return()
  endif()
  add_library(${name} OBJECT ${ARG_SRCS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} GTest::gmock)
  _nl_test_build_settings(${name})
  file(RELATIVE_PATH folder ${NL_SOURCE_ROOT} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" subsystem "${folder}")
  if(NOT subsystem)
    message(FATAL_ERROR "nl_test(${name}): tests belong in a subsystem's folder")
  endif()
  _nl_note_processor_suites(${subsystem}_tests "${ARG_SRCS}")
  set_property(GLOBAL APPEND PROPERTY NL_TEST_SUBSYSTEMS ${subsystem})
  set_property(GLOBAL APPEND PROPERTY NL_TEST_PARTS_${subsystem} ${name})
endfunction()

# nl_processor_dependent([SUITES <suite> ...])
#
# Declares that the calling folder's code behaves differently on processors
# with and without NEON (it carries NEON units or dispatches on the CPU's
# features), or that its tests run such code (networks, whose layer set is
# chosen by the processor). With SUITES, only those GoogleTest suites of the
# folder's tests are: for a folder where a few suites run such code among
# many that do not. The ARM suite on the processor without NEON runs these
# tests, every test that is neither a GoogleTest suite nor a fuzz replay
# (JVM tests, programs, checks of deliverables) and nothing else: the other
# suites and replays run the same instructions on both processors, and run
# in full on the one with NEON. Call it before the folder's nl_test and
# nl_fuzzer calls.
#
# In builds with NL_TEST_ENTRIES=suite (scripts/test's ARM build) the suites
# of a test executable are labelled when ctest lists them: those declared
# here "processor", the others "portable", so `ctest -LE portable` is the
# run without NEON; fuzz replays are labelled by their folder. (With one
# entry per test the GoogleTest entries carry neither label.) Suite names
# are read from the test sources (TEST, TEST_F, TEST_P, TYPED_TEST,
# TYPED_TEST_P, also when the name is on the next line); a name read there
# but absent from the program, or a SUITES name no source defines, fails.
function(nl_processor_dependent)
  cmake_parse_arguments(ARG "" "" "SUITES" ${ARGN})
  if(ARG_SUITES)
    set_property(DIRECTORY APPEND PROPERTY NL_PROCESSOR_SUITE_NAMES ${ARG_SUITES})
    foreach(suite IN LISTS ARG_SUITES)
      set_property(GLOBAL APPEND PROPERTY NL_PROCESSOR_NAMED
                   "${CMAKE_CURRENT_SOURCE_DIR}|${suite}")
    endforeach()
  else()
    set_property(DIRECTORY PROPERTY NL_PROCESSOR_DEPENDENT ON)
  endif()
endfunction()

# Records the suite names of <sources> (of the calling folder) as suites of
# the test executable <executable> that depend on the processor, when the
# folder says so.
function(_nl_note_processor_suites executable sources)
  get_property(dependent DIRECTORY PROPERTY NL_PROCESSOR_DEPENDENT)
  get_property(named DIRECTORY PROPERTY NL_PROCESSOR_SUITE_NAMES)
  if(NOT dependent AND NOT named)
    return()
  endif()
  foreach(source IN LISTS sources)
    get_filename_component(path ${source} ABSOLUTE)
    if(NOT path MATCHES "\\.(cc|cpp|cxx)$" OR NOT EXISTS ${path})
      continue()
    endif()
    file(READ ${path} text)
    string(REGEX MATCHALL
           "[^A-Za-z0-9_](TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\([ \t\r\n]*[A-Za-z_][A-Za-z0-9_]*"
           macros "\n${text}")
    foreach(macro IN LISTS macros)
      string(REGEX REPLACE ".*\\([ \t\r\n]*" "" suite "${macro}")
      if(dependent OR suite IN_LIST named)
        set_property(GLOBAL APPEND PROPERTY NL_PROCESSOR_SUITES_${executable} ${suite})
        set_property(GLOBAL APPEND PROPERTY NL_PROCESSOR_FOUND
                     "${CMAKE_CURRENT_SOURCE_DIR}|${suite}")
      endif()
    endforeach()
  endforeach()
endfunction()

# Fails for a suite named by nl_processor_dependent(SUITES ...) that no test
# source of its folder defines (a typo would quietly drop its run).
function(_nl_check_processor_suites)
  get_property(named GLOBAL PROPERTY NL_PROCESSOR_NAMED)
  get_property(found GLOBAL PROPERTY NL_PROCESSOR_FOUND)
  foreach(entry IN LISTS named)
    if(NOT entry IN_LIST found)
      string(REPLACE "|" ": " entry "${entry}")
      message(FATAL_ERROR "nl_processor_dependent: no test source defines the suite ${entry}")
    endif()
  endforeach()
endfunction()

# nl_discover_tests(<test executable> [TEST_PREFIX <prefix>] [PROPERTIES ...])
#
# Makes ctest entries of the GoogleTest executable's tests when ctest starts
# (a cross build lists them through the emulator only when they are about
# to run). With NL_TEST_ENTRIES=test (the default) every TEST is an entry of
# its own, run in a process of its own: a test that depends on another's
# leftovers fails, and `ctest -R Suite.Test` picks one. With
# NL_TEST_ENTRIES=suite every test suite is one entry whose tests share a
# process, as a plain run of the executable has them: the same tests, with
# far fewer program starts, which is what the emulated ARM suites spend most
# of their time on (scripts/test uses it there; the host suite keeps one
# process per test).
set(NL_TEST_ENTRIES test CACHE STRING
    "ctest entries of GoogleTest executables: one per 'test' or one per 'suite'")
set_property(CACHE NL_TEST_ENTRIES PROPERTY STRINGS test suite)
# With NL_TEST_ENTRIES=suite, short suites of one executable share an entry
# (see cmake/ListTestSuites.cmake): at most this many. 1 gives every suite
# an entry of its own, which is how tools/build_time/arm_test_seconds.txt is
# measured.
set(NL_SUITES_PER_ENTRY 8 CACHE STRING
    "With NL_TEST_ENTRIES=suite: the most short suites one ctest entry runs")
# Seconds each ctest entry took, measured (tools/build_time/measure.py
# seconds): the ARM build's on the emulated processor with NEON, the host
# build's on the host. tools/build_time/CMakeLists.txt gives every entry its
# seconds as its COST, and the ARM build's suites are grouped by them.
if(CMAKE_CROSSCOMPILING)
  set(NL_TEST_SECONDS ${NL_SOURCE_ROOT}/tools/build_time/arm_test_seconds.txt)
else()
  set(NL_TEST_SECONDS ${NL_SOURCE_ROOT}/tools/build_time/host_test_seconds.txt)
endif()

function(nl_discover_tests target)
  cmake_parse_arguments(ARG "" "TEST_PREFIX" "PROPERTIES" ${ARGN})
  if(NOT NL_TEST_ENTRIES STREQUAL "suite")
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                         TEST_PREFIX "${ARG_TEST_PREFIX}" PROPERTIES ${ARG_PROPERTIES})
    return()
  endif()
  get_property(counter TARGET ${target} PROPERTY NL_SUITE_DISCOVERIES)
  if(NOT counter)
    set(counter 0)
  endif()
  math(EXPR counter "${counter} + 1")
  set_property(TARGET ${target} PROPERTY NL_SUITE_DISCOVERIES ${counter})
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites${counter})
  set(executor "")
  foreach(item IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
    string(APPEND executor " [==[${item}]==]")
  endforeach()
  set(properties "")
  foreach(item IN LISTS ARG_PROPERTIES)
    string(APPEND properties " [==[${item}]==]")
  endforeach()
  get_property(processor_suites GLOBAL PROPERTY NL_PROCESSOR_SUITES_${target})
  list(REMOVE_DUPLICATES processor_suites)
  list(JOIN processor_suites " " processor_suites)
  file(GENERATE OUTPUT ${base}_include.cmake CONTENT
"if(EXISTS [==[$<TARGET_FILE:${target}>]==])
  if(NOT EXISTS [==[${base}_tests.cmake]==] OR
     NOT [==[${base}_tests.cmake]==] IS_NEWER_THAN [==[$<TARGET_FILE:${target}>]==] OR
     NOT [==[${base}_tests.cmake]==] IS_NEWER_THAN [==[${NL_TEST_SECONDS}]==] OR
     NOT [==[${base}_tests.cmake]==] IS_NEWER_THAN [==[${base}_include.cmake]==])
    set(NL_SUITES_EXECUTABLE [==[$<TARGET_FILE:${target}>]==])
    set(NL_SUITES_EXECUTOR${executor})
    set(NL_SUITES_WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
    set(NL_SUITES_PREFIX [==[${ARG_TEST_PREFIX}]==])
    set(NL_SUITES_PROPERTIES${properties})
    set(NL_SUITES_PROCESSOR ${processor_suites})
    set(NL_SUITES_FILE [==[${base}_tests.cmake]==])
    set(NL_SUITES_PER_ENTRY ${NL_SUITES_PER_ENTRY})
    set(NL_SUITES_SECONDS [==[${NL_TEST_SECONDS}]==])
    include([==[${NL_SOURCE_ROOT}/cmake/ListTestSuites.cmake]==])
  endif()
  include([==[${base}_tests.cmake]==])
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_include.cmake)
endfunction()

set(NL_TEST_EXECUTABLES subsystem CACHE STRING
    "Test executables: one per 'subsystem' (first folder) or one per nl_test ('folder')")
set_property(CACHE NL_TEST_EXECUTABLES PROPERTY STRINGS subsystem folder)

# What every test target is compiled with.
function(_nl_test_build_settings target)
  set_property(GLOBAL APPEND PROPERTY NL_UNITY_TARGETS ${target})
  set_property(TARGET ${target} PROPERTY NL_TEST_CODE ON)
endfunction()

# Test code (nl_test and nl_fuzzer sources, and the units combining them) is
# optimised with -O1 where the libraries get -O2: the optimiser's second
# level costs a good part of the compile time of a unit of test files, whose
# long test bodies gain nothing from it. Library units keep -O2; what a test
# unit instantiates itself (templates, inline functions of headers) is -O1
# there, and the linker may keep either copy, so a fault that only -O2's
# passes expose (strict aliasing, for one) in such code is left to the
# sanitizer and fuzzing builds. Not -O0, though it compiles test units in a
# third of the time: the test programs' copies of templates the libraries
# share then run unoptimised, and the suites took half as long again (the
# emulated ones most), which a warm build, the usual one, pays every time.
# Set on the whole tree through a target property, so every target keeps
# the top folder's compile options (units are formed from targets whose
# settings match).
set(NL_TEST_CODE_OPTIMIZATION 1 CACHE STRING
    "Optimisation level of test code in optimised builds (0, 1, 2 or g; empty: the build type's)")
set_property(CACHE NL_TEST_CODE_OPTIMIZATION PROPERTY STRINGS 0 1 2 g)
if(NOT NL_TEST_CODE_OPTIMIZATION STREQUAL "")
  if(NOT NL_TEST_CODE_OPTIMIZATION MATCHES "^[012g]$")
    message(FATAL_ERROR "NL_TEST_CODE_OPTIMIZATION must be 0, 1, 2, g or empty, "
            "not '${NL_TEST_CODE_OPTIMIZATION}'")
  endif()
  add_compile_options(
      "$<$<AND:$<CONFIG:RelWithDebInfo,Release>,$<BOOL:$<TARGET_PROPERTY:NL_TEST_CODE>>>:-O${NL_TEST_CODE_OPTIMIZATION}>")
endif()

# Unity builds: the sources of a folder library or test are compiled a few
# at a time as one unit, so the headers they share (GoogleTest, OpenFst,
# protobuf, the standard library) are parsed and their templates
# instantiated once per unit instead of once per file. A combined unit is a
# file of the build folder that includes its sources by their path from the
# repository root ("util/str_cat.cc"), so its text, and the ccache key,
# does not depend on where the checkout is.
#
# A file is compiled alone when it has source properties of its own
# (COMPILE_OPTIONS such as nl_neon_sources' -mfpu=neon, definitions,
# include folders), is generated, or is marked
# set_source_files_properties(x.cc PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON).
#
# Files of one unit share their file-local names (anonymous namespaces,
# statics): two helpers `Sample()` in neighbouring test files clash. The
# build does not stop for that: cmake/unity-compile compiles such a unit's
# files one by one and warns "... do not compile as one unit" with the first
# error, and the clash should then be renamed (or the file marked as above)
# to get the time back. -DNL_UNITY_BUILD=OFF compiles every file alone (a
# check that each file includes what it uses).
option(NL_UNITY_BUILD "Compile each folder's sources a few at a time as one unit" ON)
set(NL_UNITY_BATCH_SIZE 8 CACHE STRING "Most sources combined into one unit")
# Test code (nl_test and nl_fuzzer sources) gets larger units: its files
# read the same headers of the code they test, and a unit of them is mostly
# code generation of test bodies that nothing else includes, so a cold build
# gains more from fewer units than an edited test file's rebuild loses.
set(NL_TEST_UNITY_BATCH_SIZE 16 CACHE STRING "Most test sources combined into one unit")

function(_nl_make_unity_units target)
  # The test of include orders must see each file's own includes alone.
  get_target_property(no_forced_logging ${target} NL_NO_FORCED_LOGGING)
  if(no_forced_logging)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  set(candidates "")
  foreach(source IN LISTS sources)
    _nl_unit_member(${target} ${source} member)
    if(member)
      list(APPEND candidates ${member})
    endif()
  endforeach()
  list(LENGTH candidates count)
  if(count LESS 2)
    return()
  endif()
  set(blocks "")
  foreach(source IN LISTS candidates)
    list(APPEND blocks "#include \"${source}\"\n")
    set_source_files_properties(${NL_SOURCE_ROOT}/${source}
        TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  endforeach()
  _nl_unit_batch_size(${target} size)
  _nl_write_units(${target} "${blocks}" ${size} units)
  target_sources(${target} PRIVATE ${units})
  _nl_compile_as_units(${target})
endfunction()

# Sets <out> to the path below the repository of <source>, a source of
# <target>, when it may be compiled inside a combined unit; to "" when it
# must be compiled alone (see above).
function(_nl_unit_member target source out)
  set(${out} "" PARENT_SCOPE)
  if(source MATCHES "^\\$<" OR NOT source MATCHES "\\.(cc|cpp|cxx)$")
    return()
  endif()
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
  file(RELATIVE_PATH below_root ${NL_SOURCE_ROOT} ${path})
  file(RELATIVE_PATH below_build ${CMAKE_BINARY_DIR} ${path})
  if(below_root MATCHES "^\\.\\." OR NOT below_build MATCHES "^\\.\\.")
    return()
  endif()
  foreach(property GENERATED SKIP_UNITY_BUILD_INCLUSION COMPILE_OPTIONS
                   COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES
                   HEADER_FILE_ONLY)
    get_source_file_property(value ${path} TARGET_DIRECTORY ${target} ${property})
    if(value)
      return()
    endif()
  endforeach()
  set(${out} ${below_root} PARENT_SCOPE)
endfunction()

# Units of <target> are compiled through cmake/unity-compile, which compiles
# a unit whose sources clash file by file.
function(_nl_compile_as_units target)
  target_include_directories(${target} PRIVATE ${NL_SOURCE_ROOT})
  get_target_property(launcher ${target} CXX_COMPILER_LAUNCHER)
  if(NOT launcher)
    set(launcher "")
  endif()
  set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
      "${NL_SOURCE_ROOT}/cmake/unity-compile;${NL_SOURCE_ROOT};${CMAKE_LINKER};${launcher}")
endfunction()

# Sets <out> to the most members a unit of <target> may have.
function(_nl_unit_batch_size target out)
  get_target_property(test_code ${target} NL_TEST_CODE)
  if(test_code)
    set(${out} ${NL_TEST_UNITY_BATCH_SIZE} PARENT_SCOPE)
  else()
    set(${out} ${NL_UNITY_BATCH_SIZE} PARENT_SCOPE)
  endif()
endfunction()

# Writes the text blocks <blocks> (a list, each one member's lines) as units
# of at most <size> members, <name>_0, <name>_1, ..., and sets <out> to their
# paths.
function(_nl_write_units name blocks size out)
  set(index 0)
  set(text "")
  set(in_unit 0)
  set(units "")
  foreach(block IN LISTS blocks)
    string(APPEND text "${block}")
    math(EXPR in_unit "${in_unit} + 1")
    if(in_unit EQUAL size)
      _nl_write_unit(${name}_${index} "${text}" units)
      math(EXPR index "${index} + 1")
      set(text "")
      set(in_unit 0)
    endif()
  endforeach()
  if(in_unit GREATER 0)
    _nl_write_unit(${name}_${index} "${text}" units)
  endif()
  set(${out} ${units} PARENT_SCOPE)
endfunction()

# Writes the unit <name> of the build's unity/ folder and appends its path
# to the caller's list named <list_name>.
function(_nl_write_unit name text list_name)
  set(path ${CMAKE_BINARY_DIR}/unity/${name}.cc)
  _nl_write_generated(${path}
      "// Generated by cmake/NativeLayer.cmake: sources compiled as one unit.\n${text}")
  set(${list_name} ${${list_name}} ${path} PARENT_SCOPE)
endfunction()

# Writes a generated source only when its text changes, so configuring again
# rebuilds nothing.
function(_nl_write_generated path text)
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE ${path} "${text}")
endfunction()

# Once every folder has declared its targets (deferred to the end of the top
# folder's CMakeLists.txt): combines sources into units and links every
# subsystem's test executable.
function(_nl_finish_targets)
  if(NL_UNITY_BUILD)
    _nl_gather_test_parts()
    get_property(targets GLOBAL PROPERTY NL_UNITY_TARGETS)
    foreach(target IN LISTS targets)
      _nl_make_unity_units(${target})
    endforeach()
  endif()
  _nl_link_test_executables()
  _nl_link_fuzz_replay_programs()
  _nl_check_processor_suites()
  if(NL_PRECOMPILED_HEADERS)
    _nl_use_precompiled_headers()
  endif()
endfunction()

# Precompiled headers: the standard library, protobuf's runtime, OpenFst
# and, for test code, GoogleTest are parsed once per build into a few
# precompiled headers which every C++ unit of the tree loads instead of
# parsing them again (with clang, about a sixth of a unit's compile time
# on average, half of it on small units). There is one precompiled header
# per family of compatible settings: units that link base, whose header
# starts with base/logging.h as their units do (see base/CMakeLists.txt), so
# that OpenFst's inline code sees our logging macros, and the others (the
# generated protobuf code), whose header leaves OpenFst and our logging out;
# test code, which also gets GoogleTest's headers; and the
# position-independent code of libraries or of programs, which clang keeps
# apart. Units whose target opts out with the property
# NL_NO_PRECOMPILED_HEADERS or NL_NO_FORCED_LOGGING, and sources compiled
# for other processor features (nl_neon_sources), parse their headers as
# before.
#
# What a precompiled header holds is visible to every unit that loads it, so
# a file that forgets to include such a header still compiles here: a build
# with -DNL_PRECOMPILED_HEADERS=OFF (or GCC's, which does not use them) is
# the check. A definition given to a target (target_compile_definitions) is
# not seen by the precompiled headers: one that changes how the standard
# library, protobuf, OpenFst or GoogleTest compile needs
# NL_NO_PRECOMPILED_HEADERS on that target.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(nl_pch_default ON)
else()
  set(nl_pch_default OFF)
endif()
option(NL_PRECOMPILED_HEADERS "Precompile the widely used third-party headers (clang)"
       ${nl_pch_default})
unset(nl_pch_default)
if(NL_PRECOMPILED_HEADERS AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "NL_PRECOMPILED_HEADERS needs clang; configure with "
          "-DNL_PRECOMPILED_HEADERS=OFF")
endif()

# A unit loads its family's header with -include-pch alone: CMake would
# also -include the header's text by its full path, which clang does not
# need and which ccache would hash, so that no other clone found the unit.
if(NL_PRECOMPILED_HEADERS)
  set(CMAKE_CXX_COMPILE_OPTIONS_USE_PCH -Xclang -include-pch -Xclang <PCH_FILE>)
endif()

set(NL_PRECOMPILED_COMMON_HEADERS
    <algorithm> <array> <atomic> <chrono> <cmath> <cstddef> <cstdint> <cstdio>
    <cstdlib> <cstring> <deque> <fstream> <functional> <iostream> <limits>
    <map> <memory> <mutex> <optional> <random> <set> <sstream> <string>
    <thread> <tuple> <unordered_map> <unordered_set> <utility> <vector>
    <google/protobuf/arena.h> <google/protobuf/generated_message_util.h>
    <google/protobuf/io/coded_stream.h> <google/protobuf/message_lite.h>
    <google/protobuf/repeated_field.h>)
set(NL_PRECOMPILED_BASE_HEADERS [["base/logging.h"]]
    ${NL_PRECOMPILED_COMMON_HEADERS}
    <fst/fst.h> <fst/vector-fst.h> <fst/symbol-table.h> <fst/arcsort.h>)
set(NL_PRECOMPILED_TEST_HEADERS <gtest/gtest.h> <gmock/gmock.h>)

function(_nl_use_precompiled_headers)
  _nl_all_targets(${NL_SOURCE_ROOT} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$"
       OR target MATCHES "^nl_pch_")
      continue()
    endif()
    get_target_property(imported ${target} IMPORTED)
    get_target_property(no_forced_logging ${target} NL_NO_FORCED_LOGGING)
    get_target_property(no_pch ${target} NL_NO_PRECOMPILED_HEADERS)
    if(imported OR no_forced_logging OR no_pch)
      continue()
    endif()
    _nl_has_cxx_sources(${target} cxx)
    _nl_has_own_language_options(${target} own_options)
    if(NOT cxx OR own_options)
      continue()
    endif()
    if(target STREQUAL "base")
      set(links_base TRUE)
    else()
      _nl_links(${target} base links_base)
    endif()
    if(links_base)
      set(family base)
    else()
      set(family plain)
    endif()
    _nl_links(${target} GTest::gtest links_gtest)
    if(links_gtest)
      string(APPEND family _test)
    endif()
    if(type STREQUAL "EXECUTABLE")
      string(APPEND family _program)
    endif()
    _nl_precompiled_header_owner(${family} owner)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  endforeach()
endfunction()

# Sets <out> to the target that compiles the precompiled header of <family>
# (base or plain, then _test for test code, then _program for programs'
# position-independent code), creating it the first time.
function(_nl_precompiled_header_owner family out)
  set(owner nl_pch_${family})
  set(${out} ${owner} PARENT_SCOPE)
  if(TARGET ${owner})
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/pch/${owner}.cc)
  _nl_write_generated(${source} "// Generated by cmake/NativeLayer.cmake: owns a precompiled header.\n")
  add_library(${owner} OBJECT ${source})
  if(family MATCHES "^base")
    # Not linked to base, which loads this header itself.
    target_include_directories(${owner} PRIVATE ${NL_SOURCE_ROOT})
    set(headers ${NL_PRECOMPILED_BASE_HEADERS})
  else()
    target_link_libraries(${owner} PRIVATE protobuf::libprotobuf)
    set(headers ${NL_PRECOMPILED_COMMON_HEADERS})
  endif()
  if(family MATCHES "_test")
    target_link_libraries(${owner} PRIVATE GTest::gmock)
    list(APPEND headers ${NL_PRECOMPILED_TEST_HEADERS})
    set_property(TARGET ${owner} PROPERTY NL_TEST_CODE ON)
  endif()
  if(family MATCHES "_program$")
    set_property(TARGET ${owner} PROPERTY POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${owner} PRIVATE -fPIE)
  endif()
  # ccache needs the header's file without its inputs' times in it, and
  # cmake/pch-compile writes the checksum ccache keys the units on. The
  # header is compiled without ccache: a copy cached by another clone would
  # name that clone's files.
  target_compile_options(${owner} PRIVATE
      "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-Xclang -fno-pch-timestamp>")
  target_precompile_headers(${owner} PRIVATE ${headers})
  set_target_properties(${owner} PROPERTIES CXX_COMPILER_LAUNCHER
      "${NL_SOURCE_ROOT}/cmake/pch-compile;${NL_SOURCE_ROOT};${CMAKE_BINARY_DIR}")
endfunction()

# Sets <out> to TRUE when <target> is compiled with options of its own
# that a precompiled header records (such as -fno-math-errno): all but
# -ffp-contract=off, which every unit gets, GCC's own and base's forced
# include of base/logging.h, which the header starts with.
function(_nl_has_own_language_options target out)
  set(${out} FALSE PARENT_SCOPE)
  get_target_property(options ${target} COMPILE_OPTIONS)
  if(NOT options)
    return()
  endif()
  get_directory_property(top_options DIRECTORY ${NL_SOURCE_ROOT} COMPILE_OPTIONS)
  foreach(option IN LISTS options)
    if(NOT option IN_LIST top_options AND NOT option STREQUAL "-ffp-contract=off"
       AND NOT option MATCHES "^\\$<\\$<CXX_COMPILER_ID:GNU>:"
       AND NOT option MATCHES "SHELL:-include [^ ]*/base/logging\\.h>$")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# Sets <out> to the targets of <dir> and of the folders below it.
function(_nl_all_targets dir out)
  get_directory_property(targets DIRECTORY ${dir} BUILDSYSTEM_TARGETS)
  get_directory_property(subdirs DIRECTORY ${dir} SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    _nl_all_targets(${subdir} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Sets <out> to TRUE when <target> compiles a C++ source.
function(_nl_has_cxx_sources target out)
  set(${out} FALSE PARENT_SCOPE)
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.(cc|cpp|cxx)$")
      get_source_file_property(header_only ${source} TARGET_DIRECTORY ${target}
                               HEADER_FILE_ONLY)
      if(NOT header_only)
        set(${out} TRUE PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
endfunction()

# Sets <out> to TRUE when <target> links <library>, directly or through the
# libraries it links. Answers are kept per target, so asking about every
# target of the tree walks each link once.
function(_nl_links target library out)
  string(MAKE_C_IDENTIFIER "NL_LINKS_${library}_${target}" key)
  get_property(known GLOBAL PROPERTY ${key} SET)
  if(known)
    get_property(answer GLOBAL PROPERTY ${key})
    set(${out} ${answer} PARENT_SCOPE)
    return()
  endif()
  # Until answered, a cycle of static libraries back to <target> adds nothing.
  set_property(GLOBAL PROPERTY ${key} FALSE)
  set(answer FALSE)
  foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(links ${target} ${property})
    foreach(link IN LISTS links)
      # Names inside generator expressions ($<LINK_LIBRARY:WHOLE_ARCHIVE,x>,
      # $<LINK_ONLY:x>) count as links too.
      string(REGEX MATCHALL "[A-Za-z0-9_.+:-]+" names "${link}")
      foreach(name IN LISTS names)
        if(name STREQUAL library)
          set(answer TRUE)
        elseif(TARGET ${name})
          _nl_links(${name} ${library} linked)
          if(linked)
            set(answer TRUE)
          endif()
        endif()
        if(answer)
          break()
        endif()
      endforeach()
      if(answer)
        break()
      endif()
    endforeach()
    if(answer)
      break()
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY ${key} ${answer})
  set(${out} ${answer} PARENT_SCOPE)
endfunction()

# A subsystem's tests are spread over many nl_test calls, a few files each
# (a folder's tests, tests that need models or other DEPS): alone, each
# would be compiled in units of its own, most of them small, and every unit
# parses again the headers its files share with the neighbouring folders'
# tests (the decoder's, protobuf's generated ones, OpenFst's templates).
# Those without compile settings of their own are handed to the first of
# them in the subsystem, which then compiles them in units like any
# folder's sources, in the order they were declared (neighbouring folders
# together), and is given everything the others link; the others compile
# nothing. They all end up in the same subsystem executable, so its link
# does not change. Tests that link base and those that do not are gathered
# apart: base's forced include of its logging header must not reach code
# written without it; so are tests that wait for different targets (below).
function(_nl_gather_test_parts)
  get_property(subsystems GLOBAL PROPERTY NL_TEST_SUBSYSTEMS)
  list(REMOVE_DUPLICATES subsystems)
  foreach(subsystem IN LISTS subsystems)
    get_property(parts GLOBAL PROPERTY NL_TEST_PARTS_${subsystem})
    foreach(part IN LISTS parts)
      _nl_has_own_settings(${part} "" own)
      if(own)
        continue()
      endif()
      get_target_property(sources ${part} SOURCES)
      set(members "")
      set(plain TRUE)
      foreach(source IN LISTS sources)
        _nl_unit_member(${part} ${source} member)
        if(member)
          _nl_source_shared(${part} ${member} shared)
          if(shared)
            set(plain FALSE)
          endif()
          list(APPEND members ${member})
        elseif(source MATCHES "\\.(cc|cpp|cxx)$")
          set(plain FALSE)
        endif()
      endforeach()
      if(NOT plain OR NOT members)
        continue()
      endif()
      _nl_links(${part} base links_base)
      if(links_base)
        set(family base)
      else()
        set(family plain)
      endif()
      # A unit starts once everything its calls wait for is built: calls
      # that wait for models (add_dependencies, nl_uses_models) are gathered
      # only with calls that wait for the same, so no test file is compiled
      # later than before, when the build's processors have least to do.
      get_target_property(waits ${part} MANUALLY_ADDED_DEPENDENCIES)
      if(waits)
        list(SORT waits)
        string(MAKE_C_IDENTIFIER "${waits}" waits)
        string(APPEND family _${waits})
      endif()
      set(key first_${subsystem}_${family})
      if(NOT DEFINED ${key})
        set(${key} ${part})
        continue()
      endif()
      set(first ${${key}})
      get_target_property(first_dir ${first} SOURCE_DIR)
      get_target_property(part_dir ${part} SOURCE_DIR)
      foreach(member IN LISTS members)
        target_sources(${first} PRIVATE ${NL_SOURCE_ROOT}/${member})
        # Its own folder must not compile it too (in <first>'s folder, making
        # the units marks it so).
        if(NOT part_dir STREQUAL first_dir)
          set_source_files_properties(${NL_SOURCE_ROOT}/${member}
              TARGET_DIRECTORY ${part} PROPERTIES HEADER_FILE_ONLY ON)
        endif()
      endforeach()
      _nl_compile_like(${first} ${part})
    endforeach()
  endforeach()
endfunction()

# Sets <out> to TRUE when another target of <target>'s folder lists the
# source <member> (a path below the repository) too, for example with other
# definitions: a file in a unit is marked header-only for the whole folder.
function(_nl_source_shared target member out)
  set(${out} FALSE PARENT_SCOPE)
  get_target_property(dir ${target} SOURCE_DIR)
  get_directory_property(others DIRECTORY ${dir} BUILDSYSTEM_TARGETS)
  foreach(other IN LISTS others)
    if(other STREQUAL target)
      continue()
    endif()
    get_target_property(sources ${other} SOURCES)
    foreach(source IN LISTS sources)
      if(source MATCHES "^\\$<")
        continue()
      endif()
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${dir})
      if(path STREQUAL "${NL_SOURCE_ROOT}/${member}")
        set(${out} TRUE PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endforeach()
endfunction()

# <target> compiles sources of the object library <part>: it gets what
# <part>'s own links give its compiles (usage requirements, and the include
# folders of its private links too) and is built after what <part> waits for.
function(_nl_compile_like target part)
  target_link_libraries(${target} PRIVATE ${part})
  target_include_directories(${target} PRIVATE
      $<TARGET_PROPERTY:${part},INCLUDE_DIRECTORIES>)
  add_dependencies(${target} ${part})
endfunction()

# Sets <out> to TRUE when <target> is compiled with settings of its own:
# definitions other than <definitions>, options or include folders beyond
# those every folder inherits from the top one, precompiled headers, or
# NL_NO_FORCED_LOGGING.
function(_nl_has_own_settings target definitions out)
  set(${out} TRUE PARENT_SCOPE)
  foreach(property COMPILE_FLAGS PRECOMPILE_HEADERS NL_NO_FORCED_LOGGING)
    get_target_property(value ${target} ${property})
    if(value)
      return()
    endif()
  endforeach()
  get_directory_property(top_definitions DIRECTORY ${NL_SOURCE_ROOT} COMPILE_DEFINITIONS)
  list(APPEND top_definitions ${definitions})
  foreach(property COMPILE_DEFINITIONS COMPILE_OPTIONS INCLUDE_DIRECTORIES)
    get_target_property(value ${target} ${property})
    if(NOT value)
      set(value "")
    endif()
    if(property STREQUAL "COMPILE_DEFINITIONS")
      set(expected "${top_definitions}")
    else()
      get_directory_property(expected DIRECTORY ${NL_SOURCE_ROOT} ${property})
    endif()
    if(NOT "${value}" STREQUAL "${expected}")
      return()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

function(_nl_link_test_executables)
  get_property(subsystems GLOBAL PROPERTY NL_TEST_SUBSYSTEMS)
  if(NOT subsystems)
    return()
  endif()
  list(REMOVE_DUPLICATES subsystems)
  foreach(subsystem IN LISTS subsystems)
    get_property(parts GLOBAL PROPERTY NL_TEST_PARTS_${subsystem})
    set(executable ${subsystem}_tests)
    add_executable(${executable})
    target_link_libraries(${executable} PRIVATE ${parts} GTest::gmock GTest::gtest_main)
    set_target_properties(${executable} PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    nl_discover_tests(${executable} PROPERTIES LABELS native)
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _nl_finish_targets)

# nl_neon_sources(<source> ...)
#
# Declares the units that hold NEON kernels. On 32-bit ARM these, and only
# these, are compiled with -mfpu=neon; everything else stays at the VFPv3-D16
# baseline so that the deliverables run on ARMv7 processors without NEON.
# Callers reach a kernel only after android_getCpuFeatures() reported
# ANDROID_CPU_ARM_FEATURE_NEON; the kernel's code sits under
# `#if defined(__ARM_NEON)` so that other processors build the unit empty.
#
# Keep a NEON unit to its kernels and plain declarations: an inline function
# or template instantiated there (std:: containers, our own headers) is
# compiled with NEON too, and the linker may keep that copy for every caller
# in the library. The suite's run without NEON (scripts/test) catches it.
# Call it in the folder whose nl_library or nl_test lists the sources.
function(nl_neon_sources)
  # Never combined with other sources into one unit: a twin that includes
  # its plain source would meet it twice.
  set_property(SOURCE ${ARGN} PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
  # A precompiled header carries the processor features it was compiled for.
  set_property(SOURCE ${ARGN} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS -mfpu=neon)
  endif()
endfunction()

# nl_deliverable_library(<name> SRCS ... [DEPS ...] EXPORTS sym ...)
#
# A deliverable shared library lib<name>.so whose dynamic symbol table holds
# exactly the EXPORTS (checked by the test <name>_exports).
function(nl_deliverable_library name)
  cmake_parse_arguments(ARG "" "" "SRCS;DEPS;EXPORTS" ${ARGN})
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}.exports.map)
  list(JOIN ARG_EXPORTS ";\n    " globals)
  file(WRITE ${script} "{\n  global:\n    ${globals};\n  local: *;\n};\n")
  add_library(${name} SHARED ${ARG_SRCS})
  target_include_directories(${name} PRIVATE ${NL_SOURCE_ROOT})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE
      -Wl,--version-script=${script} -Wl,--no-undefined -Wl,-z,defs)
  set_target_properties(${name} PROPERTIES LINK_DEPENDS ${script})
  add_test(NAME ${name}_exports
           COMMAND ${CMAKE_COMMAND}
                   -DNM=${CMAKE_NM}
                   -DLIBRARY=$<TARGET_FILE:${name}>
                   "-DEXPECTED=${ARG_EXPORTS}"
                   -P ${NL_SOURCE_ROOT}/cmake/CheckExports.cmake)
  set_tests_properties(${name}_exports PROPERTIES LABELS native)
endfunction()

# Defines the INTERFACE target jni_headers from the installed JDK. The headers
# describe the JVM's calling convention for Linux, which is the same for
# every processor this project builds for, so cross builds use them too.
function(nl_find_jni_headers)
  file(GLOB jdk_includes /usr/lib/jvm/java-17-openjdk-*/include)
  find_path(NL_JNI_INCLUDE_DIR jni.h
            HINTS $ENV{JAVA_HOME}/include ${jdk_includes}
            NO_CMAKE_FIND_ROOT_PATH)
  if(NOT NL_JNI_INCLUDE_DIR)
    message(FATAL_ERROR "jni.h not found: run scripts/setup (openjdk-17-jdk-headless)")
  endif()
  add_library(jni_headers INTERFACE)
  target_include_directories(jni_headers SYSTEM INTERFACE
      ${NL_JNI_INCLUDE_DIR} ${NL_JNI_INCLUDE_DIR}/linux)
endfunction()

# nl_deliverable_program(<name> SRCS ... [DEPS ...])
#
# A deliverable executable, placed in the build's bin/ folder.
function(nl_deliverable_program name)
  cmake_parse_arguments(ARG "" "" "SRCS;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SRCS})
  target_include_directories(${name} PRIVATE ${NL_SOURCE_ROOT})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES
      RUNTIME_OUTPUT_DIRECTORY ${NL_DELIVERABLE_BIN_DIR})
endfunction()

# nl_benchmark(<name> SRCS ... [DEPS ...])
#
# A Google Benchmark binary in bench/. Never run by the test suite: run it
# by hand (see README.md). The host build compiles every benchmark, so none
# stops compiling unnoticed; a cross build compiles them only with
# -DNL_BENCHMARKS=ON, as no test of the target runs them.
if(CMAKE_CROSSCOMPILING)
  set(nl_benchmarks_default OFF)
else()
  set(nl_benchmarks_default ON)
endif()
option(NL_BENCHMARKS "Build the benchmarks of bench/" ${nl_benchmarks_default})

function(nl_benchmark name)
  cmake_parse_arguments(ARG "" "" "SRCS;DEPS" ${ARGN})
  if(NOT NL_BENCHMARKS OR NOT TARGET benchmark::benchmark)
    return()
  endif()
  add_executable(${name} ${ARG_SRCS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark_main)
endfunction()

# nl_jvm_test(<name> CLASSES class ... [DEPENDS target ...] [JVM_ARGS ...]
#             [SIGNAL_CHAINING])
#
# Runs the JUnit 5 classes CLASSES (compiled from javatests/) in a real JVM
# with -Xcheck:jni and the build's library folder on java.library.path. A run
# that finds no test fails, and so does any JNI warning of the checker.
#
# SIGNAL_CHAINING preloads the JDK's libjsig, so that signal handlers a
# library installs are chained behind the JVM's own (which use SIGSEGV for
# their own purposes), as on the device.
#
# In the ARM build the JVM is Debian's armhf one, run under qemu-arm, and the
# library folder holds the ARM libraries.
function(nl_jvm_test name)
  cmake_parse_arguments(ARG "SIGNAL_CHAINING" "" "CLASSES;DEPENDS;JVM_ARGS" ${ARGN})
  if(CMAKE_CROSSCOMPILING AND NOT NL_ARM_JVM_TESTS)
    return()
  endif()
  set(selectors "")
  foreach(class IN LISTS ARG_CLASSES)
    list(APPEND selectors --select-class ${class})
  endforeach()
  set(java ${NL_JAVA})
  if(ARG_SIGNAL_CHAINING)
    set(java ${NL_JAVA_SIGNAL_CHAINING})
  endif()
  add_test(NAME ${name}
           COMMAND ${java} ${NL_JAVA_TEST_OPTIONS} -Xcheck:jni
                   -Djava.library.path=${CMAKE_LIBRARY_OUTPUT_DIRECTORY}
                   ${ARG_JVM_ARGS}
                   -jar ${NL_JUNIT_CONSOLE}
                   --disable-banner --disable-ansi-colors --details=tree
                   --fail-if-no-tests
                   --class-path ${NL_JAVA_CLASSES}:${NL_PROTOBUF_JAR}
                   ${selectors})
  set_tests_properties(${name} PROPERTIES
      LABELS jvm
      FAIL_REGULAR_EXPRESSION "WARNING in native method|FATAL ERROR in native method")
endfunction()

# Finds the JDK and JUnit 5 for the JVM tests and sets NL_JAVA (and
# NL_JAVA_SIGNAL_CHAINING, the same JVM with the JDK's libjsig preloaded;
# on the host NL_JAVA_JSIG names that libjsig), NL_JAVA_TEST_OPTIONS (what
# nl_jvm_test adds to the JVM's options), NL_JAVA_CLASS_ARCHIVE (where
# javatests/ dumps the classes a JVM test starts with, or empty; it builds
# on the JDK's own archive, NL_JAVA_CLASS_ARCHIVE_BASE), NL_JAVAC,
# NL_JUNIT_CONSOLE, NL_JAVA_CLASSPATH (jars the tests compile against) and
# NL_JAVA_CLASSES (where javatests/ is compiled to).
#
# A cross build runs the tests in the target's JVM, unpacked by the toolchain
# file (cmake/armhf-toolchain.cmake), under the emulator, with tools/qemu's
# qemu_jvm_preload: it answers the JVM's 32-bit readdir, which fails under
# qemu on file systems with 64-bit directory offsets, and starts the ARM
# programs a test runs through the emulator. The JVM starts programs by fork
# and exec so that the library sees the exec.
function(nl_find_java)
  find_package(Java 17 REQUIRED COMPONENTS Runtime Development)
  if(CMAKE_CROSSCOMPILING)
    option(NL_ARM_JVM_TESTS "Run the JVM tests in the ARM build too" ON)
    set(arm_java ${NL_ARMHF_PRIVATE_ROOT}/usr/lib/jvm/java-17-openjdk-armhf/bin/java)
    if(NL_ARM_JVM_TESTS AND NOT EXISTS ${arm_java})
      message(FATAL_ERROR "the armhf JVM is missing (${arm_java}): run scripts/setup")
    endif()
    set(NL_JAVA ${CMAKE_CROSSCOMPILING_EMULATOR}
        -E LD_PRELOAD=$<TARGET_FILE:qemu_jvm_preload> ${arm_java}
        -Djdk.lang.Process.launchMechanism=FORK PARENT_SCOPE)
    get_filename_component(arm_jdk ${arm_java} DIRECTORY)
    set(NL_JAVA_SIGNAL_CHAINING ${CMAKE_CROSSCOMPILING_EMULATOR}
        -E LD_PRELOAD=$<TARGET_FILE:qemu_jvm_preload>:${arm_jdk}/../lib/libjsig.so
        ${arm_java} -Djdk.lang.Process.launchMechanism=FORK PARENT_SCOPE)
    # Under the emulator a JVM test spent most of its processor time
    # starting up: loading and verifying the JUnit launcher's classes and
    # compiling with the server compiler, which this JVM uses alone by
    # default. The client compiler alone took 19-41% of the processor time
    # off four tests (two runs each, on cortex-a15); with the launcher's
    # classes mapped from an archive, dumped once at build time (about 10 s
    # of processor time), every JVM test took 24-48% less, 40% in all. The
    # archive is only a cache: the JVM checks it against the JDK and the
    # class path and, should it be missing or stale, runs without it (and
    # without the JDK's own archive, so slower than before), unannounced.
    set(archive ${CMAKE_BINARY_DIR}/javatests/junit-launcher.jsa)
    set(NL_JAVA_CLASS_ARCHIVE ${archive} PARENT_SCOPE)
    set(NL_JAVA_CLASS_ARCHIVE_BASE ${arm_jdk}/../lib/server/classes.jsa PARENT_SCOPE)
    set(NL_JAVA_TEST_OPTIONS -XX:+TieredCompilation -XX:TieredStopAtLevel=1
        -XX:SharedArchiveFile=${archive} -Xlog:cds=off -Xlog:cds+dynamic=off
        PARENT_SCOPE)
  else()
    set(NL_JAVA_CLASS_ARCHIVE "" PARENT_SCOPE)
    set(NL_JAVA_TEST_OPTIONS "" PARENT_SCOPE)
    set(NL_JAVA ${Java_JAVA_EXECUTABLE} PARENT_SCOPE)
    get_filename_component(host_java ${Java_JAVA_EXECUTABLE} REALPATH)
    get_filename_component(host_jdk ${host_java} DIRECTORY)
    set(NL_JAVA_JSIG ${host_jdk}/../lib/libjsig.so PARENT_SCOPE)
    set(NL_JAVA_SIGNAL_CHAINING ${CMAKE_COMMAND} -E env
        LD_PRELOAD=${host_jdk}/../lib/libjsig.so ${Java_JAVA_EXECUTABLE} PARENT_SCOPE)
  endif()
  set(NL_JAVAC ${Java_JAVAC_EXECUTABLE} PARENT_SCOPE)
  find_file(NL_JUNIT_CONSOLE junit-platform-console-standalone.jar
            PATHS /usr/share/java NO_DEFAULT_PATH)
  find_file(NL_PROTOBUF_JAR protobuf.jar PATHS /usr/share/java NO_DEFAULT_PATH)
  if(NOT NL_JUNIT_CONSOLE OR NOT NL_PROTOBUF_JAR)
    message(FATAL_ERROR "JUnit 5 or protobuf for Java missing: run scripts/setup")
  endif()
  set(NL_JAVA_CLASSPATH "${NL_JUNIT_CONSOLE}:${NL_PROTOBUF_JAR}" PARENT_SCOPE)
  set(NL_JAVA_CLASSES ${CMAKE_BINARY_DIR}/javatests/classes PARENT_SCOPE)
endfunction()

# Finds protobuf: the compiler that runs on the build machine (NL_PROTOC,
# also in cross builds, whatever the target) and the full runtime library
# for the target (protobuf::libprotobuf). The full library contains the
# lite runtime; no binary links both.
function(nl_find_protobuf)
  find_program(NL_PROTOC protoc NO_CMAKE_FIND_ROOT_PATH)
  if(NOT NL_PROTOC)
    message(FATAL_ERROR "protoc not found: run scripts/setup (protobuf-compiler)")
  endif()
  set(Protobuf_PROTOC_EXECUTABLE ${NL_PROTOC} CACHE FILEPATH "" FORCE)
  find_package(Protobuf REQUIRED)
endfunction()

# nl_proto_library(<name> PROTOS file.proto ... [DEPS ...] [JAVA]
#                  [IMPORT_ROOT <dir>])
#
# Compiles .proto files of the current folder with the build machine's
# protoc into C++ in the build tree and makes them the ALWAYSLINK library
# <name> (generated code registers itself from static initialisers). The
# import root is the current folder unless IMPORT_ROOT names one of its
# ancestors: a file imports "other.proto" or "sub/dir/other.proto" by its
# path below the import root, and that path is the file's name in the
# descriptor pool. Code includes the header as "<folder>/<path>.pb.h",
# where <folder> is the import root below the repository (for proto/:
# "proto/keyboard-decoder.pb.h"; for schemas rooted at the repository
# itself, such as research/handwriting/proto/: their path from the root).
# DEPS names the proto libraries whose files are imported; protoc also
# searches their import roots (and those of their own DEPS), so a file may
# import a schema of another root under the name it has there, which is its
# name in the descriptor pool. Those libraries must be defined first. JAVA also
# generates Java classes (lite) for the JVM tests and adds them to
# NL_JAVA_GENERATED_SOURCES and NL_JAVA_GENERATED_DEPENDS.
function(nl_proto_library name)
  cmake_parse_arguments(ARG "JAVA" "IMPORT_ROOT" "PROTOS;DEPS" ${ARGN})
  file(RELATIVE_PATH folder ${NL_SOURCE_ROOT} ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARG_IMPORT_ROOT)
    get_filename_component(import_root ${ARG_IMPORT_ROOT} ABSOLUTE)
  else()
    set(import_root ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(RELATIVE_PATH root_below_source ${NL_SOURCE_ROOT} ${import_root})
  file(RELATIVE_PATH folder_below_root ${import_root} ${CMAKE_CURRENT_SOURCE_DIR})
  if(root_below_source MATCHES "^\\.\\." OR folder_below_root MATCHES "^\\.\\.")
    message(FATAL_ERROR "${name}: IMPORT_ROOT must be the folder or one of its "
                        "ancestors inside the repository")
  endif()
  if(root_below_source)
    set(cpp_root ${CMAKE_BINARY_DIR}/${root_below_source})
  else()
    set(cpp_root ${CMAKE_BINARY_DIR})
  endif()
  set(import_roots ${import_root})
  foreach(dep IN LISTS ARG_DEPS)
    if(TARGET ${dep})
      get_target_property(dep_roots ${dep} NL_PROTO_IMPORT_ROOTS)
      if(dep_roots)
        list(APPEND import_roots ${dep_roots})
      endif()
    elseif(NOT dep MATCHES "::")
      message(FATAL_ERROR "${name}: DEPS names ${dep}, which is not defined yet")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES import_roots)
  list(TRANSFORM import_roots PREPEND "-I" OUTPUT_VARIABLE import_flags)
  set(java_root ${CMAKE_CURRENT_BINARY_DIR}/java)
  set(cpp_sources "")
  set(java_sources "")
  foreach(proto IN LISTS ARG_PROTOS)
    set(source ${CMAKE_CURRENT_SOURCE_DIR}/${proto})
    file(RELATIVE_PATH below_root ${import_root} ${source})
    string(REGEX REPLACE "\\.proto$" "" stem ${below_root})
    # protoc's dependency file names every output of its run, sorted, and
    # the build tool takes the first one for the command's first output:
    # one run per language keeps the two in step.
    add_custom_command(
      OUTPUT ${cpp_root}/${stem}.pb.cc ${cpp_root}/${stem}.pb.h
      COMMAND ${NL_PROTOC} ${import_flags} --cpp_out=${cpp_root}
              --dependency_out=${cpp_root}/${stem}.pb.cc.d ${source}
      DEPENDS ${source} ${NL_PROTOC}
      DEPFILE ${cpp_root}/${stem}.pb.cc.d
      COMMENT "Generating C++ for ${folder}/${proto}"
      VERBATIM)
    list(APPEND cpp_sources ${cpp_root}/${stem}.pb.cc)
    if(ARG_JAVA)
      _nl_proto_java_file(${source} java_file)
      set(java_file ${java_root}/${java_file})
      add_custom_command(
        OUTPUT ${java_file}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${java_root}
        COMMAND ${NL_PROTOC} ${import_flags} --java_out=lite:${java_root}
                --dependency_out=${java_file}.d ${source}
        DEPENDS ${source} ${NL_PROTOC}
        DEPFILE ${java_file}.d
        COMMENT "Generating Java for ${folder}/${proto}"
        VERBATIM)
      list(APPEND java_sources ${java_file})
    endif()
  endforeach()
  nl_library(${name} SRCS ${cpp_sources}
             DEPS protobuf::libprotobuf ${ARG_DEPS} ALWAYSLINK)
  # Generated sources include each other by their path below the import
  # root; everyone else includes them from the build root.
  target_include_directories(${name}_objects PUBLIC ${CMAKE_BINARY_DIR} ${cpp_root})
  set_property(TARGET ${name} PROPERTY NL_PROTO_IMPORT_ROOTS ${import_roots})
  if(ARG_JAVA)
    add_custom_target(${name}_java DEPENDS ${java_sources})
    set_property(GLOBAL APPEND PROPERTY NL_JAVA_GENERATED_SOURCES ${java_sources})
    set_property(GLOBAL APPEND PROPERTY NL_JAVA_GENERATED_DEPENDS ${name}_java)
  endif()
endfunction()

# The path of the Java file protoc writes for <proto>: its java_package (or
# package) as folders, then its java_outer_classname or the file name in
# camel case, with "OuterClass" appended when a type of the file has that
# name. Files that set java_multiple_files are not supported.
function(_nl_proto_java_file proto out)
  file(READ ${proto} text)
  if(text MATCHES "option[ \t]+java_multiple_files[ \t]*=[ \t]*true")
    message(FATAL_ERROR "${proto}: java_multiple_files is not supported")
  endif()
  set(package "")
  if(text MATCHES "option[ \t]+java_package[ \t]*=[ \t]*\"([^\"]*)\"")
    set(package ${CMAKE_MATCH_1})
  elseif(text MATCHES "(^|\n)package[ \t]+([A-Za-z0-9_.]+)[ \t]*;")
    set(package ${CMAKE_MATCH_2})
  endif()
  if(text MATCHES "option[ \t]+java_outer_classname[ \t]*=[ \t]*\"([^\"]*)\"")
    set(class ${CMAKE_MATCH_1})
  else()
    get_filename_component(base ${proto} NAME_WE)
    set(class "")
    set(upper_next TRUE)
    string(LENGTH "${base}" length)
    math(EXPR last "${length} - 1")
    foreach(i RANGE ${last})
      string(SUBSTRING "${base}" ${i} 1 c)
      if(c MATCHES "[a-z]")
        if(upper_next)
          string(TOUPPER ${c} c)
        endif()
        string(APPEND class ${c})
        set(upper_next FALSE)
      elseif(c MATCHES "[A-Z]")
        string(APPEND class ${c})
        set(upper_next FALSE)
      elseif(c MATCHES "[0-9]")
        string(APPEND class ${c})
        set(upper_next TRUE)
      else()
        set(upper_next TRUE)
      endif()
    endforeach()
    if(text MATCHES "(message|enum|service)[ \t\n]+${class}[ \t\n]*{")
      string(APPEND class OuterClass)
    endif()
  endif()
  string(REPLACE "." "/" folder "${package}")
  if(folder)
    set(${out} ${folder}/${class}.java PARENT_SCOPE)
  else()
    set(${out} ${class}.java PARENT_SCOPE)
  endif()
endfunction()

# nl_proto_encode(<target> OUTPUT <file> MESSAGE <type> PROTOS <file.proto> ...
#                 TEXT <file.textproto> [IMPORT_ROOT <dir>])
#
# Builds the binary message file OUTPUT (in the build tree) from its text
# form with the build machine's protoc (--encode), for example the
# "params.pb" of a test model. MESSAGE is the full type name; PROTOS are
# the schemas' paths below IMPORT_ROOT (default: the repository's proto/):
# the one that declares MESSAGE and those declaring the extensions the text
# sets, which protoc knows only from the files it is given. The custom
# target <target> builds it with everything; make a test depend on it with
# add_dependencies.
function(nl_proto_encode target)
  cmake_parse_arguments(ARG "" "OUTPUT;MESSAGE;TEXT;IMPORT_ROOT" "PROTOS" ${ARGN})
  if(NOT ARG_IMPORT_ROOT)
    set(ARG_IMPORT_ROOT ${NL_SOURCE_ROOT}/proto)
  endif()
  get_filename_component(text ${ARG_TEXT} ABSOLUTE)
  # protoc reports no dependencies for --encode: any schema may be imported.
  file(GLOB_RECURSE schemas CONFIGURE_DEPENDS ${ARG_IMPORT_ROOT}/*.proto)
  list(JOIN ARG_PROTOS "|" protos)
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND ${CMAKE_COMMAND}
            -DPROTOC=${NL_PROTOC} -DIMPORT_ROOT=${ARG_IMPORT_ROOT}
            -DMESSAGE=${ARG_MESSAGE} -DPROTOS=${protos}
            -DTEXT=${text} -DOUTPUT=${ARG_OUTPUT}
            -P ${NL_SOURCE_ROOT}/cmake/ProtoEncode.cmake
    DEPENDS ${text} ${schemas} ${NL_PROTOC} ${NL_SOURCE_ROOT}/cmake/ProtoEncode.cmake
    COMMENT "Encoding ${ARG_MESSAGE} from ${ARG_TEXT}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${ARG_OUTPUT})
endfunction()

# nl_uses_models(<target> [LAYOUTS] [PRESETS <preset> ...])
#
# <target> reads keyboard layouts or preset models made by tools/models: it
# links model_paths (tools/models/model_paths.h gives the paths) and is
# built after them. A cross build and a fuzzing build read the host build's
# models, so there only the layouts are dependencies.
function(nl_uses_models target)
  cmake_parse_arguments(ARG "LAYOUTS" "" "PRESETS" ${ARGN})
  target_link_libraries(${target} PRIVATE model_paths)
  if(ARG_LAYOUTS)
    add_dependencies(${target} model_layouts)
  endif()
  if(NOT CMAKE_CROSSCOMPILING AND NOT NL_FUZZING)
    foreach(preset IN LISTS ARG_PRESETS)
      add_dependencies(${target} model_${preset})
    endforeach()
  endif()
endfunction()

# nl_fuzzer(<name> SRCS <name>.cc ... [DEPS ...] CORPUS file-or-folder ...)
#
# A fuzz target beside a reader of bytes from outside: SRCS define
# `extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)`.
# The test <name> replays it on every CORPUS file (a folder: each file in
# it) and on seeded mutations of each (tools/fuzzing/fuzz_replay.h), so a
# reader that crashes or trips a sanitizer on damaged bytes fails the suite.
# The same source links with clang's -fsanitize=fuzzer for open-ended
# fuzzing.
#
# The fuzz targets of one subsystem (the first folder of the path) share one
# replay program, tests/<subsystem>_fuzzers in the build folder, whose first
# argument names the target: one link per subsystem instead of one per
# target. Each target's sources are compiled with LLVMFuzzerTestOneInput
# renamed after the target, so the targets do not clash there. <name> is the
# object library of the target's sources: target_compile_definitions,
# add_dependencies (seed files the build makes) and target_link_libraries
# work on it as on any target. Targets without compile settings of their
# own are compiled a few at a time as one unit, like folder sources.
#
# With -DNL_FUZZING=ON (a clang build folder of its own, made by
# tools/fuzz/run) <name> is instead a libFuzzer program,
# fuzzers/<name> in the build folder, and fuzzers/targets.tsv lists each
# program with its CORPUS for the driver; the target `fuzzers` builds them
# all and only what they need.
function(nl_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SRCS;DEPS;CORPUS" ${ARGN})
  file(RELATIVE_PATH folder ${NL_SOURCE_ROOT} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" subsystem "${folder}")
  if(NOT subsystem)
    message(FATAL_ERROR "nl_fuzzer(${name}): fuzz targets belong in a subsystem's folder")
  endif()
  if(NL_FUZZING)
    add_executable(${name} ${ARG_SRCS})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
    list(JOIN ARG_CORPUS "\t" corpus)
    set_property(GLOBAL APPEND PROPERTY NL_FUZZ_PROGRAMS ${name})
    set_property(GLOBAL APPEND PROPERTY NL_FUZZ_MANIFEST "${name}\t${corpus}")
    return()
  endif()
  string(MAKE_C_IDENTIFIER "${name}" symbol)
  set(symbol nl_fuzz_target_${symbol})
  get_property(symbols GLOBAL PROPERTY NL_FUZZ_SYMBOLS)
  if(symbol IN_LIST symbols)
    message(FATAL_ERROR "nl_fuzzer(${name}): another fuzz target's name makes the "
                        "same C name ${symbol}; rename one")
  endif()
  set_property(GLOBAL APPEND PROPERTY NL_FUZZ_SYMBOLS ${symbol})
  add_library(${name} OBJECT ${ARG_SRCS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  target_compile_definitions(${name} PRIVATE LLVMFuzzerTestOneInput=${symbol})
  set_property(TARGET ${name} PROPERTY NL_TEST_CODE ON)
  set_property(GLOBAL APPEND PROPERTY NL_FUZZ_SUBSYSTEMS ${subsystem})
  set_property(GLOBAL APPEND PROPERTY NL_FUZZ_PARTS_${subsystem} ${name})
  set_property(GLOBAL APPEND PROPERTY NL_FUZZ_TABLE_${subsystem} "${name}|${symbol}")
  add_test(NAME ${name} COMMAND ${subsystem}_fuzzers ${name} ${ARG_CORPUS})
  get_property(dependent DIRECTORY PROPERTY NL_PROCESSOR_DEPENDENT)
  if(dependent)
    set_tests_properties(${name} PROPERTIES LABELS "native;processor")
  else()
    set_tests_properties(${name} PROPERTIES LABELS "native;portable")
  endif()
endfunction()

# Once every folder has declared its fuzz targets: the replay program of
# each subsystem, with the table of its targets.
function(_nl_link_fuzz_replay_programs)
  if(NL_FUZZING)
    get_property(programs GLOBAL PROPERTY NL_FUZZ_PROGRAMS)
    get_property(manifest GLOBAL PROPERTY NL_FUZZ_MANIFEST)
    list(JOIN manifest "\n" text)
    _nl_write_generated(${CMAKE_BINARY_DIR}/fuzzers/targets.tsv "${text}\n")
    add_custom_target(fuzzers)
    add_dependencies(fuzzers ${programs})
    return()
  endif()
  get_property(subsystems GLOBAL PROPERTY NL_FUZZ_SUBSYSTEMS)
  if(NOT subsystems)
    return()
  endif()
  list(REMOVE_DUPLICATES subsystems)
  foreach(subsystem IN LISTS subsystems)
    get_property(parts GLOBAL PROPERTY NL_FUZZ_PARTS_${subsystem})
    get_property(table GLOBAL PROPERTY NL_FUZZ_TABLE_${subsystem})
    set(declarations "")
    set(entries "")
    foreach(entry IN LISTS table)
      string(REPLACE "|" ";" entry "${entry}")
      list(GET entry 0 name)
      list(GET entry 1 symbol)
      string(APPEND declarations
             "extern \"C\" int ${symbol}(const uint8_t* data, size_t size);\n")
      string(APPEND entries "    {\"${name}\", ${symbol}},\n")
    endforeach()
    set(source ${CMAKE_BINARY_DIR}/fuzz/${subsystem}_fuzzers.cc)
    _nl_write_generated(${source}
"// Generated by cmake/NativeLayer.cmake: the fuzz targets of ${subsystem}/.
#include <cstddef>
#include <cstdint>

#include \"tools/fuzzing/fuzz_replay.h\"

${declarations}
namespace {
const nl_fuzzing::FuzzTarget kFuzzTargets[] = {
${entries}};
}  // namespace

int main(int argc, char** argv) {
  return nl_fuzzing::ReplayMain(kFuzzTargets, sizeof(kFuzzTargets) / sizeof(kFuzzTargets[0]),
                                argc, argv);
}
")
    set(program ${subsystem}_fuzzers)
    add_executable(${program} ${source})
    target_link_libraries(${program} PRIVATE ${parts} fuzz_replay)
    if(NL_UNITY_BUILD)
      _nl_combine_fuzz_targets(${subsystem} "${table}")
    endif()
    set_target_properties(${program} PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  endforeach()
endfunction()

# Compiles the fuzz targets of <subsystem> a few at a time as one unit, as
# folder sources are (see "Unity builds"), each member with
# LLVMFuzzerTestOneInput renamed to its own symbol by a #define in the unit.
# A target stays alone when it has compile settings of its own (definitions
# besides the renaming, options, include folders) or a source that must be
# compiled alone. The units belong to one object library,
# <subsystem>_fuzzer_units, which is given everything the combined targets
# link, so it compiles with their include folders and definitions.
function(_nl_combine_fuzz_targets subsystem table)
  set(combined "")
  set(blocks "")
  foreach(entry IN LISTS table)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 part)
    list(GET entry 1 symbol)
    _nl_has_own_settings(${part} "LLVMFuzzerTestOneInput=${symbol}" alone)
    get_target_property(sources ${part} SOURCES)
    set(members "")
    foreach(source IN LISTS sources)
      _nl_unit_member(${part} ${source} member)
      if(member)
        _nl_source_shared(${part} ${member} shared)
      endif()
      if(NOT member OR shared)
        set(alone TRUE)
      endif()
      list(APPEND members ${member})
    endforeach()
    if(alone)
      continue()
    endif()
    list(APPEND combined ${part})
    foreach(member IN LISTS members)
      list(APPEND blocks "#define LLVMFuzzerTestOneInput ${symbol}\n#include \"${member}\"\n#undef LLVMFuzzerTestOneInput\n")
    endforeach()
  endforeach()
  list(LENGTH blocks count)
  if(count LESS 2)
    return()
  endif()
  foreach(part IN LISTS combined)
    get_target_property(sources ${part} SOURCES)
    foreach(source IN LISTS sources)
      _nl_unit_member(${part} ${source} member)
      set_source_files_properties(${NL_SOURCE_ROOT}/${member}
          TARGET_DIRECTORY ${part} PROPERTIES HEADER_FILE_ONLY ON)
    endforeach()
  endforeach()
  set(target ${subsystem}_fuzzer_units)
  _nl_write_units(${target} "${blocks}" ${NL_TEST_UNITY_BATCH_SIZE} units)
  add_library(${target} OBJECT ${units})
  set_property(TARGET ${target} PROPERTY NL_TEST_CODE ON)
  foreach(part IN LISTS combined)
    _nl_compile_like(${target} ${part})
  endforeach()
  _nl_compile_as_units(${target})
  target_link_libraries(${subsystem}_fuzzers PRIVATE ${target})
endfunction()
