# Guards the shared fixtures against tests that write beside them.
#   cmake -DMODE=record  -DROOT=<fixtures> -DLISTING=<file> -P FixturesListing.cmake
#   cmake -DMODE=compare -DROOT=<fixtures> -DLISTING=<file> -P FixturesListing.cmake
# "record" writes the folder's listing (every file and folder below it, hidden ones included);
# "compare" fails, naming each entry that has appeared since. Tests read the fixtures in place
# and copy a photo into a folder of their own before editing it, so nothing new ever belongs
# there.
cmake_minimum_required(VERSION 3.25)

if(NOT IS_DIRECTORY "${ROOT}")
  message(STATUS "no fixtures folder at ${ROOT}: nothing to guard")
  return()
endif()
file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${ROOT}" "${ROOT}/*")
list(SORT entries)

if(MODE STREQUAL "record")
  list(JOIN entries "\n" text)
  file(WRITE "${LISTING}" "${text}\n")
  list(LENGTH entries count)
  message(STATUS "${count} entries under ${ROOT}")
elseif(MODE STREQUAL "compare")
  if(NOT EXISTS "${LISTING}")
    message(FATAL_ERROR "no listing at ${LISTING}: the record step did not run")
  endif()
  file(STRINGS "${LISTING}" before)
  set(appeared "")
  foreach(entry IN LISTS entries)
    if(NOT entry IN_LIST before)
      list(APPEND appeared "${entry}")
    endif()
  endforeach()
  if(appeared)
    list(JOIN appeared "\n  " names)
    message(FATAL_ERROR "tests wrote into the shared fixtures (${ROOT}):\n  ${names}\n"
                        "A test that edits or opens a photo copies it into a folder of its own first.")
  endif()
  message(STATUS "nothing new under ${ROOT}")
else()
  message(FATAL_ERROR "MODE must be record or compare, got '${MODE}'")
endif()
