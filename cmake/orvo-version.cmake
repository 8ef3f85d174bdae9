# The version is written once, in the public header; the project, the
# installed CMake package and orvo.pc take it from there.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../orvo/orvo.h orvo_version_lines
  REGEX "^#define ORVO_VERSION_(MAJOR|MINOR|PATCH) [0-9]+$")
foreach(line IN LISTS orvo_version_lines)
  string(REGEX MATCH "ORVO_VERSION_([A-Z]+) ([0-9]+)" unused "${line}")
  set(ORVO_VERSION_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
endforeach()
if(NOT DEFINED ORVO_VERSION_MAJOR OR NOT DEFINED ORVO_VERSION_MINOR OR NOT DEFINED ORVO_VERSION_PATCH)
  message(FATAL_ERROR "orvo/orvo.h lacks one of the ORVO_VERSION_MAJOR, _MINOR, _PATCH lines")
endif()
set(ORVO_VERSION ${ORVO_VERSION_MAJOR}.${ORVO_VERSION_MINOR}.${ORVO_VERSION_PATCH})
