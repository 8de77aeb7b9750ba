# Build-time configuration: addresses and keys that a release carries. Nothing of this is read
# from the user's disk at run time; tests construct their own configuration with loopback values.
# The default build signs in to the local talvex-backend that scripts/run.sh starts on this
# address with this key (scripts/start-backend.sh); a release build sets its own. Plain http is
# accepted for loopback addresses only.
set(TALVEX_BACKEND_URL "http://127.0.0.1:54321" CACHE STRING "Backend base address")
set(TALVEX_ANON_KEY "talvex-local-development-key" CACHE STRING "Anonymous API key of the backend")
# Build folders made before the local backend existed still carry the old placeholders.
if(TALVEX_BACKEND_URL STREQUAL "https://api.talvex.invalid" AND TALVEX_ANON_KEY STREQUAL "")
  set(TALVEX_BACKEND_URL "http://127.0.0.1:54321" CACHE STRING "Backend base address" FORCE)
  set(TALVEX_ANON_KEY "talvex-local-development-key" CACHE STRING "Anonymous API key of the backend" FORCE)
endif()
# The account web page; empty: this build has none, and the profile offers no link to it.
set(TALVEX_ACCOUNT_URL "" CACHE STRING "Account web page")
# Build folders made earlier carry a placeholder that no browser can open.
if(TALVEX_ACCOUNT_URL STREQUAL "https://talvex.invalid/account")
  set(TALVEX_ACCOUNT_URL "" CACHE STRING "Account web page" FORCE)
endif()
set(TALVEX_UPDATE_PUBKEY "" CACHE STRING "minisign public key (base64 of the .pub file) for updates")
# The recogniser archive. Empty: this build's own archive (cmake/TalvexRecogniser.cmake), served
# by the local backend from build/releases at TALVEX_LOCAL_RELEASES_URL.
set(TALVEX_WHISPER_RELEASE_URL "" CACHE STRING "Address of the recogniser release archive")
set(TALVEX_WHISPER_ARCHIVE_SHA256 "" CACHE STRING "SHA-256 of the recogniser release archive")
set(TALVEX_LOCAL_RELEASES_URL "http://127.0.0.1:54321/storage/v1/object/public/releases/")
set(talvex_default_model_base_url "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/")
set(TALVEX_MODEL_BASE_URL "${talvex_default_model_base_url}" CACHE STRING "Base address of the speech model files")
# A model download needs an address; an empty value (the default of older build folders) takes
# the public model repository.
if(TALVEX_MODEL_BASE_URL STREQUAL "")
  set_property(CACHE TALVEX_MODEL_BASE_URL PROPERTY VALUE "${talvex_default_model_base_url}")
endif()

# The settings tests give the program (TALVEX_TEST_SIGN_IN_WAIT_SECONDS) exist only in a build
# with tests; a release build has none of them.
if(TALVEX_BUILD_TESTS)
  set(TALVEX_TEST_SETTINGS true)
else()
  set(TALVEX_TEST_SETTINGS false)
endif()

configure_file(${PROJECT_SOURCE_DIR}/cmake/build_config.h.in
               ${PROJECT_BINARY_DIR}/generated/build_config.h @ONLY)
add_library(talvex_build_config INTERFACE)
add_library(talvex::build_config ALIAS talvex_build_config)
target_include_directories(talvex_build_config INTERFACE ${PROJECT_BINARY_DIR}/generated)
