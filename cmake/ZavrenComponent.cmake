# Helpers that keep every component laid out the same way:
#   <component>/include/zavren/<component>/  public headers
#   <component>/src/                          sources and private headers
#   <component>/tests/                        GoogleTest cases

# zavren_add_test(<name> SOURCES ... LIBS ...)
# One test executable; each GoogleTest case becomes a CTest test.
function(zavren_add_test name)
  if(NOT ZAVREN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE ZAVREN_FIXTURES_DIR="${ZAVREN_FIXTURES_DIR}"
                                             ZAVREN_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()
