# Replays a fuzz target on some inputs, in order, from an empty working
# folder with TMPDIR inside it, and fails when the replay leaves anything in
# the folder but under TMPDIR: a target must never write outside its own
# scratch folder (a relative path would land in the working folder, the
# checkout or the build folder).
#
#   cmake -DREPLAY=<replay program> -DTARGET=<target> -DFOLDER=<folder>
#         [-DEMULATOR=<launcher|args>] -DINPUTS=<file|file...> -P this file
# (lists joined by "|", which add_test keeps whole)
foreach(variable REPLAY TARGET FOLDER INPUTS)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "replay_in_empty_folder.cmake: ${variable} not given")
  endif()
endforeach()
string(REPLACE "|" ";" INPUTS "${INPUTS}")
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER}/tmp)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${FOLDER}/tmp ${EMULATOR} ${REPLAY} ${TARGET} ${INPUTS}
  WORKING_DIRECTORY ${FOLDER}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the replay of ${TARGET} failed: ${status}")
endif()
file(GLOB_RECURSE left LIST_DIRECTORIES true RELATIVE ${FOLDER} ${FOLDER}/*)
list(FILTER left EXCLUDE REGEX "^tmp(/|$)")
if(left)
  message(FATAL_ERROR "${TARGET} wrote outside its scratch folder: ${left}")
endif()
file(REMOVE_RECURSE ${FOLDER})
