# Run by nl_proto_encode: TEXT (protobuf text format) -> OUTPUT (binary) as
# message MESSAGE of the schemas PROTOS (separated by "|") below
# IMPORT_ROOT. A failed encode leaves no output behind, so the next build
# tries again.

string(REPLACE "|" ";" protos "${PROTOS}")
get_filename_component(folder ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
execute_process(
  COMMAND ${PROTOC} -I${IMPORT_ROOT} --encode=${MESSAGE} ${protos}
  WORKING_DIRECTORY ${IMPORT_ROOT}
  INPUT_FILE ${TEXT}
  OUTPUT_FILE ${OUTPUT}.tmp
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${OUTPUT}.tmp)
  message(FATAL_ERROR "${TEXT}: cannot encode as ${MESSAGE}:\n${errors}")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
