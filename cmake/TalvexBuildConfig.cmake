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
set(TALVEX_ACCOUNT_URL "https://talvex.invalid/account" CACHE STRING "Account web page")
set(TALVEX_UPDATE_PUBKEY "" CACHE STRING "minisign public key (base64 of the .pub file) for updates")
set(TALVEX_WHISPER_RELEASE_URL "" CACHE STRING "Address of the recogniser release archive")
set(TALVEX_WHISPER_ARCHIVE_SHA256 "" CACHE STRING "SHA-256 of the recogniser release archive")
set(TALVEX_MODEL_BASE_URL "" CACHE STRING "Base address of the speech model files")

configure_file(${PROJECT_SOURCE_DIR}/cmake/build_config.h.in
               ${PROJECT_BINARY_DIR}/generated/build_config.h @ONLY)
add_library(talvex_build_config INTERFACE)
add_library(talvex::build_config ALIAS talvex_build_config)
target_include_directories(talvex_build_config INTERFACE ${PROJECT_BINARY_DIR}/generated)
