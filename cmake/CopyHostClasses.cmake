# Copies the host build's Java classes into a cross build (see
# javatests/CMakeLists.txt):
#
#   cmake -DHOST_CLASSES=<host classes> -DCLASSES=<classes> \
#         -DSOURCE_LIST=<javac's list of sources> -DSOURCE_ROOT=<repository> \
#         -P CopyHostClasses.cmake
#
# The host build's stamp (<host classes>.stamp) is touched after its javac
# ran; a source newer than it means the host build has not compiled that
# source yet, and its classes would test old code.
set(host_stamp ${HOST_CLASSES}.stamp)
if(NOT EXISTS ${host_stamp} OR NOT IS_DIRECTORY ${HOST_CLASSES})
  message(FATAL_ERROR "no Java classes in the host build (${HOST_CLASSES}): build the host build first")
endif()
file(STRINGS ${SOURCE_LIST} sources)
file(TIMESTAMP ${host_stamp} stamp_time "%s")
foreach(source IN LISTS sources)
  # Only the checked-in sources: the generated ones (protobuf's) are written
  # again by every build.
  if(NOT source MATCHES "^${SOURCE_ROOT}/javatests/")
    continue()
  endif()
  file(TIMESTAMP ${source} source_time "%s")
  if(source_time GREATER stamp_time)
    message(FATAL_ERROR "${source} changed after the host build compiled the Java classes: "
            "build the host build first")
  endif()
endforeach()
file(REMOVE_RECURSE ${CLASSES})
file(COPY ${HOST_CLASSES}/ DESTINATION ${CLASSES})
