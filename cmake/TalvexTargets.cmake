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

# The tests' own code (their cases, fixtures, fakes and stand-ins) is built without optimisation
# whatever the build type: it compiles in half the time of -O2, and the code under test keeps its
# build's flags. The option comes after the build type's own, so it wins.
function(talvex_test_code target)
  target_compile_options(${target} PRIVATE -O0)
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

# talvex_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT seconds] [ENVIRONMENT NAME=value])
# A GoogleTest binary. Label "display" marks tests that need an X display; the test script runs
# those under xvfb-run, and each such binary is one CTest test (its cases share the display and
# take turns on it). Every other binary's cases are CTest tests of their own, named
# <name>.<Suite>.<Case>, so that a slow binary does not hold its cases in a row; the cases are
# listed when CTest runs, so a build never runs a test binary. Each binary also joins the target
# talvex_headless_tests or talvex_display_tests, which build what those tests need.
include(GoogleTest)
function(talvex_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;ENVIRONMENT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  talvex_warnings(${name})
  talvex_test_code(${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if("display" IN_LIST ARG_LABELS)
    set(group talvex_display_tests)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}"
                         ENVIRONMENT "TALVEX_SOURCE_DIR=${PROJECT_SOURCE_DIR};TALVEX_BINARY_DIR=${PROJECT_BINARY_DIR};${ARG_ENVIRONMENT}")
  else()
    set(group talvex_headless_tests)
    # The properties reach the discovered tests as one flat list: one value each.
    set(properties TIMEOUT ${ARG_TIMEOUT})
    if(ARG_ENVIRONMENT)
      list(APPEND properties ENVIRONMENT "${ARG_ENVIRONMENT}")
    endif()
    if(ARG_LABELS)
      list(LENGTH ARG_LABELS label_count)
      if(label_count GREATER 1)
        message(FATAL_ERROR "talvex_test(${name}): one label at most for a binary without a display")
      endif()
      list(APPEND properties LABELS ${ARG_LABELS})
    endif()
    gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                         PROPERTIES ${properties})
  endif()
  if(NOT TARGET ${group})
    add_custom_target(${group})
  endif()
  add_dependencies(${group} ${name})
endfunction()
