# Helpers that give every target of ours the same warnings and layout.

# Warnings are errors in development and CI builds (TALVEX_WERROR); a release build keeps them
# as warnings, since optimisers report false positives inside the standard library (g++ 12's
# -Wrestrict in std::string at -O3). An ignored result is an error in every build.
function(talvex_warnings target)
  if(TALVEX_WERROR)
    set(as_errors -Werror)
  endif()
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic ${as_errors} -Werror=unused-result
                         -Wno-missing-field-initializers)
endfunction()

# talvex_library(<layer> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# Builds static library talvex_<layer> (alias talvex::<layer>) with src/ on its include path.
function(talvex_library layer)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(talvex_${layer} STATIC ${ARG_SOURCES})
  add_library(talvex::${layer} ALIAS talvex_${layer})
  target_include_directories(talvex_${layer} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(talvex_${layer} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  talvex_warnings(talvex_${layer})
endfunction()

# talvex_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT seconds])
# A GoogleTest binary registered with CTest as one test. Label "display" marks tests that need
# an X display; the test script runs those under xvfb-run.
function(talvex_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  talvex_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
                       ENVIRONMENT "TALVEX_SOURCE_DIR=${PROJECT_SOURCE_DIR};TALVEX_BINARY_DIR=${PROJECT_BINARY_DIR}")
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()
