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
  else()
    add_library(${name} STATIC ${ARG_SRCS})
    target_include_directories(${name} PUBLIC ${NL_SOURCE_ROOT})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# nl_test(<name> SRCS ... [DEPS ...])
#
# A GoogleTest binary; every TEST becomes its own ctest entry. Discovery runs
# when ctest starts, so a cross build lists its tests through the emulator
# only when they are about to run.
function(nl_test name)
  cmake_parse_arguments(ARG "" "" "SRCS;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SRCS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES LABELS native)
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
# A Google Benchmark binary in bench/. Built with everything, never run by
# the test suite: run it by hand (see README.md).
function(nl_benchmark name)
  cmake_parse_arguments(ARG "" "" "SRCS;DEPS" ${ARGN})
  if(NOT TARGET benchmark::benchmark)
    return()
  endif()
  add_executable(${name} ${ARG_SRCS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark_main)
endfunction()

# nl_jvm_test(<name> CLASSES class ... [DEPENDS target ...] [JVM_ARGS ...])
#
# Runs the JUnit 5 classes CLASSES (compiled from javatests/) in a real JVM
# with -Xcheck:jni and the build's library folder on java.library.path. A run
# that finds no test fails, and so does any JNI warning of the checker.
function(nl_jvm_test name)
  cmake_parse_arguments(ARG "" "" "CLASSES;DEPENDS;JVM_ARGS" ${ARGN})
  set(selectors "")
  foreach(class IN LISTS ARG_CLASSES)
    list(APPEND selectors --select-class ${class})
  endforeach()
  add_test(NAME ${name}
           COMMAND ${NL_JAVA} -Xcheck:jni
                   -Djava.library.path=${CMAKE_LIBRARY_OUTPUT_DIRECTORY}
                   ${ARG_JVM_ARGS}
                   -jar ${NL_JUNIT_CONSOLE}
                   --disable-banner --disable-ansi-colors --details=tree
                   --fail-if-no-tests
                   --class-path ${NL_JAVA_CLASSES}
                   ${selectors})
  set_tests_properties(${name} PROPERTIES
      LABELS jvm
      FAIL_REGULAR_EXPRESSION "WARNING in native method|FATAL ERROR in native method")
endfunction()

# Finds the JDK and JUnit 5 for the JVM tests and sets NL_JAVA, NL_JAVAC,
# NL_JUNIT_CONSOLE, NL_JAVA_CLASSPATH (jars the tests compile against) and
# NL_JAVA_CLASSES (where javatests/ is compiled to).
function(nl_find_java)
  find_package(Java 17 REQUIRED COMPONENTS Runtime Development)
  set(NL_JAVA ${Java_JAVA_EXECUTABLE} PARENT_SCOPE)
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
