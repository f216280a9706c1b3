# Helpers that keep every component laid out the same way:
#   <component>/include/zavren/<component>/  public headers
#   <component>/src/                          sources and private headers
#   <component>/tests/                        GoogleTest cases

# zavren_add_test(<name> SOURCES ... LIBS ...)
# One test executable; each GoogleTest case becomes a CTest test, with the shared-fixtures guard
# and the test environment of the top-level CMakeLists.txt.
function(zavren_add_test name)
  if(NOT ZAVREN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE ZAVREN_FIXTURES_DIR="${ZAVREN_FIXTURES_DIR}"
                                             ZAVREN_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  set(properties FIXTURES_REQUIRED shared_fixtures)
  if(ZAVREN_TEST_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${ZAVREN_TEST_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

# zavren_collect_fuzz_targets(<dir> <out-var>)
# The libFuzzer targets (executables named *_fuzz, one per <component>/fuzz/<name>_fuzz.cpp)
# defined in <dir> and every folder below it.
function(zavren_collect_fuzz_targets dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  set(found "")
  foreach(target IN LISTS targets)
    if(target MATCHES "_fuzz$")
      list(APPEND found "${target}")
    endif()
  endforeach()
  foreach(subdir IN LISTS subdirs)
    zavren_collect_fuzz_targets("${subdir}" below)
    list(APPEND found ${below})
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()
