find_package(GTest REQUIRED)
include(GoogleTest)

# zavli_add_test(<name> SOURCES <files...> [LIBS <targets...>] [TIMEOUT <seconds>])
# One GoogleTest executable; each of its tests becomes one CTest test with a
# time limit, so that a hung network test fails instead of stopping the run.
function(zavli_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main zavli_warnings)
  target_compile_definitions(${name} PRIVATE ZAVLI_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             ZAVLI_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()
