# The recogniser: whisper.cpp's command-line program `whisper-cli`, built from one pinned commit
# (CPU only, ggml linked statically, no SDL, no curl), and the Linux release archive that the
# recogniser download installs.
#
# The source comes from, in this order: FETCHCONTENT_SOURCE_DIR_WHISPER_CPP (CMake's own
# override), a source tree fetched by an earlier configure, the source archive
# TALVEX_WHISPER_SOURCE_ARCHIVE (or `shared/third_party/` beside the checkout), a shallow fetch
# of the pinned commit from the public repository. When none can be had the build says so in
# one line and builds everything else without a recogniser.
#
# Sets TALVEX_RECOGNISER_AVAILABLE, and when it is true the target `whisper-cli`,
# TALVEX_RECOGNISER_ARCHIVE (the packed archive), TALVEX_RECOGNISER_RELEASE_PATH (its path under
# the release storage) and TALVEX_WHISPER_SOURCE_DIR.
include(FetchContent)

set(TALVEX_WHISPER_VERSION 1.8.3)
set(TALVEX_WHISPER_COMMIT 2eeeba56e9edd762b4b38467bab96c2517163158)
set(TALVEX_WHISPER_REPOSITORY https://github.com/ggml-org/whisper.cpp.git)
set(TALVEX_WHISPER_ARCHIVE_NAME whisper.cpp-${TALVEX_WHISPER_VERSION}.tar.gz)
# `git archive --prefix=whisper.cpp-1.8.3/ v1.8.3 | gzip -n -9`
set(TALVEX_WHISPER_ARCHIVE_HASH 42549ad64414ec3f9855862623ad6c83318334232f1871539d31ec3553460095)

option(TALVEX_BUILD_RECOGNISER "Build whisper.cpp's whisper-cli and pack the recogniser archive" ON)
set(TALVEX_WHISPER_SOURCE_ARCHIVE "" CACHE FILEPATH
    "whisper.cpp ${TALVEX_WHISPER_VERSION} source archive; looked for in shared/third_party beside the checkout when empty")

set(TALVEX_RECOGNISER_AVAILABLE OFF)
if(NOT TALVEX_BUILD_RECOGNISER)
  return()
endif()

FetchContent_Declare(whisper_cpp
  GIT_REPOSITORY ${TALVEX_WHISPER_REPOSITORY}
  GIT_TAG ${TALVEX_WHISPER_COMMIT})

# Fills `dir` with the pinned source; `ok` tells whether it worked.
function(talvex_fetch_whisper_source dir ok)
  set(${ok} OFF PARENT_SCOPE)
  set(stamp ${dir}/.talvex-source)
  if(EXISTS ${stamp})
    file(READ ${stamp} have)
    if(have STREQUAL TALVEX_WHISPER_COMMIT)
      set(${ok} ON PARENT_SCOPE)
      return()
    endif()
  endif()
  file(REMOVE_RECURSE ${dir})
  find_program(TALVEX_GIT git)

  set(archive "${TALVEX_WHISPER_SOURCE_ARCHIVE}")
  if(NOT archive)
    foreach(candidate ${PROJECT_SOURCE_DIR}/../shared/third_party ${PROJECT_SOURCE_DIR}/../../shared/third_party)
      if(EXISTS ${candidate}/${TALVEX_WHISPER_ARCHIVE_NAME})
        get_filename_component(archive ${candidate}/${TALVEX_WHISPER_ARCHIVE_NAME} ABSOLUTE)
        break()
      endif()
    endforeach()
  endif()
  set(fetched OFF)
  if(archive AND EXISTS "${archive}")
    file(SHA256 "${archive}" hash)
    if(hash STREQUAL TALVEX_WHISPER_ARCHIVE_HASH)
      set(unpack ${dir}.unpack)
      file(REMOVE_RECURSE ${unpack})
      file(ARCHIVE_EXTRACT INPUT "${archive}" DESTINATION ${unpack})
      file(RENAME ${unpack}/whisper.cpp-${TALVEX_WHISPER_VERSION} ${dir})
      file(REMOVE_RECURSE ${unpack})
      set(fetched ON)
    else()
      message(NOTICE "Recogniser: ${archive} is not the whisper.cpp ${TALVEX_WHISPER_VERSION} source archive (SHA-256 differs); not used")
    endif()
  endif()
  if(NOT fetched AND TALVEX_GIT)
    # A shallow fetch of the one commit: the whole history is not needed.
    file(MAKE_DIRECTORY ${dir})
    execute_process(COMMAND ${TALVEX_GIT} init -q WORKING_DIRECTORY ${dir} RESULT_VARIABLE r1 OUTPUT_QUIET ERROR_QUIET)
    execute_process(COMMAND ${TALVEX_GIT} fetch -q --depth 1 ${TALVEX_WHISPER_REPOSITORY} ${TALVEX_WHISPER_COMMIT}
                    WORKING_DIRECTORY ${dir} RESULT_VARIABLE r2 TIMEOUT 600 OUTPUT_QUIET ERROR_QUIET)
    set(r3 1)
    if(r1 EQUAL 0 AND r2 EQUAL 0)
      execute_process(COMMAND ${TALVEX_GIT} -c advice.detachedHead=false checkout -q FETCH_HEAD
                      WORKING_DIRECTORY ${dir} RESULT_VARIABLE r3 OUTPUT_QUIET ERROR_QUIET)
      execute_process(COMMAND ${TALVEX_GIT} rev-parse HEAD WORKING_DIRECTORY ${dir}
                      OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    if(r3 EQUAL 0 AND head STREQUAL TALVEX_WHISPER_COMMIT)
      file(REMOVE_RECURSE ${dir}/.git)
      set(fetched ON)
    else()
      file(REMOVE_RECURSE ${dir})
    endif()
  endif()
  if(NOT fetched)
    return()
  endif()
  # whisper.cpp and ggml name their build after `git rev-parse HEAD` in their folder, which would
  # otherwise find this project's own repository around the build folder (and change with every
  # commit here). A repository of its own with one commit of fixed author and date gives the
  # same name for the same tree, whichever source it came from.
  if(TALVEX_GIT)
    set(identity -c user.name=talvex-build -c user.email=build@localhost -c commit.gpgsign=false)
    execute_process(COMMAND ${TALVEX_GIT} init -q WORKING_DIRECTORY ${dir} OUTPUT_QUIET ERROR_QUIET)
    execute_process(COMMAND ${TALVEX_GIT} add -A WORKING_DIRECTORY ${dir} OUTPUT_QUIET ERROR_QUIET)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env GIT_AUTHOR_DATE=2026-01-01T00:00:00Z
                            GIT_COMMITTER_DATE=2026-01-01T00:00:00Z
                            ${TALVEX_GIT} ${identity} commit -q --no-verify -m "whisper.cpp ${TALVEX_WHISPER_VERSION}"
                    WORKING_DIRECTORY ${dir} OUTPUT_QUIET ERROR_QUIET)
  endif()
  file(WRITE ${stamp} ${TALVEX_WHISPER_COMMIT})
  set(${ok} ON PARENT_SCOPE)
endfunction()

# FetchContent keeps the folder it was pointed at in the cache; only another folder is the
# user's own override.
set(fetched_source_dir ${FETCHCONTENT_BASE_DIR}/whisper_cpp-src)
if(FETCHCONTENT_SOURCE_DIR_WHISPER_CPP AND NOT FETCHCONTENT_SOURCE_DIR_WHISPER_CPP STREQUAL fetched_source_dir)
  set(TALVEX_WHISPER_SOURCE_DIR ${FETCHCONTENT_SOURCE_DIR_WHISPER_CPP})
  set(have_source ON)
else()
  set(TALVEX_WHISPER_SOURCE_DIR ${fetched_source_dir})
  talvex_fetch_whisper_source(${TALVEX_WHISPER_SOURCE_DIR} have_source)
endif()
if(NOT have_source)
  message(NOTICE "Recogniser: the whisper.cpp ${TALVEX_WHISPER_VERSION} source is not available (no source archive beside the checkout and no network); building without whisper-cli, the recogniser download stays refused")
  return()
endif()

# whisper.cpp's own build, in a scope of its own: only `whisper-cli` and what it links are built
# (the folder is excluded from `all`), optimised whatever this project's build type, without
# debug information, for the x86-64-v3 level (AVX2, FMA, F16C) rather than this machine's
# processor so that the packed program runs elsewhere.
function(talvex_add_whisper)
  set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)  # the options below win over whisper.cpp's option()
  set(BUILD_SHARED_LIBS OFF)
  set(WHISPER_BUILD_TESTS OFF)
  set(WHISPER_BUILD_EXAMPLES ON)
  set(WHISPER_BUILD_SERVER OFF)
  set(WHISPER_SDL2 OFF)
  set(WHISPER_CURL OFF)
  set(WHISPER_FFMPEG OFF)
  set(WHISPER_ALL_WARNINGS OFF)
  set(GGML_ALL_WARNINGS OFF)
  set(GGML_NATIVE OFF)
  set(GGML_CCACHE OFF)
  set(GGML_OPENMP OFF)  # ggml's own thread pool; no libgomp needed where the program runs
  set(GGML_BLAS OFF)
  set(GGML_CUDA OFF)
  set(GGML_VULKAN OFF)
  set(GGML_METAL OFF)
  unset(CMAKE_CXX_STANDARD)
  unset(CMAKE_CXX_EXTENSIONS)
  foreach(lang C CXX)
    foreach(config DEBUG RELEASE RELWITHDEBINFO MINSIZEREL)
      set(CMAKE_${lang}_FLAGS_${config} "-O2 -DNDEBUG")
    endforeach()
  endforeach()
  FetchContent_GetProperties(whisper_cpp)
  if(NOT whisper_cpp_POPULATED)
    set(FETCHCONTENT_SOURCE_DIR_WHISPER_CPP ${TALVEX_WHISPER_SOURCE_DIR})
    FetchContent_Populate(whisper_cpp)
  endif()
  add_subdirectory(${whisper_cpp_SOURCE_DIR} ${whisper_cpp_BINARY_DIR} EXCLUDE_FROM_ALL)
endfunction()
talvex_add_whisper()
if(NOT TARGET whisper-cli)
  message(NOTICE "Recogniser: whisper.cpp's build has no whisper-cli target; building without it")
  return()
endif()
set(TALVEX_RECOGNISER_AVAILABLE ON)

# The Linux release archive, laid out as the recogniser download unpacks it (the program at the
# top, beside the licence), packed so that the same program always gives the same bytes.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(processor x64)
else()
  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" processor)
endif()
set(TALVEX_RECOGNISER_RELEASE_PATH download/v${TALVEX_WHISPER_VERSION}/whisper-bin-linux-${processor}.zip)
set(TALVEX_RECOGNISER_ARCHIVE ${CMAKE_BINARY_DIR}/releases/${TALVEX_RECOGNISER_RELEASE_PATH})
find_program(TALVEX_ZIP zip REQUIRED)
add_custom_command(
  OUTPUT ${TALVEX_RECOGNISER_ARCHIVE}
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:whisper-cli> -DLICENSE=${TALVEX_WHISPER_SOURCE_DIR}/LICENSE
          -DOUTPUT=${TALVEX_RECOGNISER_ARCHIVE} -DSTAGE=${CMAKE_BINARY_DIR}/recogniser-stage
          -DSTRIP=${CMAKE_STRIP} -DZIP=${TALVEX_ZIP} -P ${PROJECT_SOURCE_DIR}/cmake/pack_recogniser.cmake
  DEPENDS whisper-cli ${PROJECT_SOURCE_DIR}/cmake/pack_recogniser.cmake
  COMMENT "Packing the recogniser archive"
  VERBATIM)
add_custom_target(talvex_recogniser_archive ALL DEPENDS ${TALVEX_RECOGNISER_ARCHIVE})

# The speech models that tools/whisper-test-model generates for the tests and benchmarks, and
# the sentence their decoder says.
set(TALVEX_TEST_MODEL_DIR ${CMAKE_BINARY_DIR}/test-models)
set(TALVEX_TEST_MODEL_TEXT "The quick brown fox jumps over the lazy dog.")
