# cmake -DWEB_DIR=... -DDIST_DIR=... -DNODE=... -DNPM=... -P build-web.cmake
# Installs the npm packages when node_modules does not match package-lock.json, type-checks the
# sources and builds the six front-end files into DIST_DIR.

set(stamp ${WEB_DIR}/node_modules/.talvex-lock-stamp)
set(need_ci TRUE)
if(EXISTS ${stamp})
  file(SHA256 ${stamp} stamp_hash)
  file(SHA256 ${WEB_DIR}/package-lock.json lock_hash)
  if(stamp_hash STREQUAL lock_hash)
    set(need_ci FALSE)
  endif()
endif()
if(need_ci)
  message(STATUS "npm ci in ${WEB_DIR}")
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY ${WEB_DIR} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed (${rc})")
  endif()
  file(COPY_FILE ${WEB_DIR}/package-lock.json ${stamp})
endif()

execute_process(COMMAND ${NODE} node_modules/typescript/bin/tsc --noEmit -p .
                WORKING_DIRECTORY ${WEB_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "front-end type check failed")
endif()

execute_process(COMMAND ${NODE} node_modules/vite/bin/vite.js build --logLevel warn
                        --outDir ${DIST_DIR} --emptyOutDir
                WORKING_DIRECTORY ${WEB_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "vite build failed")
endif()
