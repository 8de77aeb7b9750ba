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
#
# Every such binary's code takes the headers that nearly all of them include (GoogleTest and
# GoogleMock, nlohmann/json, fmt, tl::expected and the standard library's common ones) from one
# precompiled header, made once a build by talvex_test_pch. Its compile options are those of the
# test binaries (the same warnings, -O0, the same libraries' definitions), since a precompiled
# header serves only compilations with the options it was made with (a binary whose options
# differ where it matters fails to build with "not used because ..." from g++, or an error from
# clang). -pthread is one of them: GTK's flags bring it to the binaries that use GTK, and every
# test binary and the header get it alike. Made once, by the top-level CMakeLists.txt.
include(GoogleTest)
function(talvex_test_pch)
  add_library(talvex_test_pch OBJECT ${PROJECT_SOURCE_DIR}/tests/support/test_pch.cc)
  target_link_libraries(talvex_test_pch PRIVATE talvex::base GTest::gmock GTest::gtest Threads::Threads)
  target_include_directories(talvex_test_pch PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(talvex_test_pch PRIVATE -pthread)
  talvex_warnings(talvex_test_pch)
  talvex_test_code(talvex_test_pch)
  target_precompile_headers(talvex_test_pch PRIVATE
    <gmock/gmock.h> <gtest/gtest.h> <nlohmann/json.hpp> <fmt/format.h> <tl/expected.hpp>
    <algorithm> <atomic> <chrono> <filesystem> <functional> <map> <memory> <mutex> <optional>
    <string> <string_view> <thread> <vector>)
endfunction()

function(talvex_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;ENVIRONMENT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # talvex::base for its definitions (fmt's and spdlog's) as well, which the precompiled header has.
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} talvex::base GTest::gmock GTest::gtest_main
                        Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  talvex_warnings(${name})
  talvex_test_code(${name})
  target_compile_options(${name} PRIVATE -pthread)
  target_precompile_headers(${name} REUSE_FROM talvex_test_pch)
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
