# Build-time configuration: addresses and keys that a release carries. Nothing of this is read
# from the user's disk at run time; tests construct their own configuration with loopback values.
set(TALVEX_BACKEND_URL "https://api.talvex.invalid" CACHE STRING "Hosted backend base address")
set(TALVEX_ANON_KEY "" CACHE STRING "Anonymous API key of the hosted backend")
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
