# Packs the recogniser release archive: `whisper-cli` (stripped, mode 0755) and whisper.cpp's
# licence at the top of a ZIP file, with fixed times, modes and order and without the owner or
# access-time fields, so the same program always packs to the same bytes (and the same SHA-256).
# An archive that already holds those bytes is left untouched.
#   cmake -DPROGRAM=... -DLICENSE=... -DOUTPUT=... -DSTAGE=... -DSTRIP=... -DZIP=... -P pack_recogniser.cmake
foreach(var PROGRAM LICENSE OUTPUT STAGE ZIP)
  if(NOT ${var})
    message(FATAL_ERROR "pack_recogniser: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE})
file(COPY_FILE ${PROGRAM} ${STAGE}/whisper-cli)
file(COPY_FILE ${LICENSE} ${STAGE}/LICENSE)
if(STRIP)
  execute_process(COMMAND ${STRIP} --strip-all ${STAGE}/whisper-cli COMMAND_ERROR_IS_FATAL ANY)
endif()
file(CHMOD ${STAGE}/whisper-cli PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(CHMOD ${STAGE}/LICENSE PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# One fixed time for every entry; ZIP times are local times, so UTC throughout.
execute_process(COMMAND touch -d "2026-01-01 00:00:00 UTC" ${STAGE}/whisper-cli ${STAGE}/LICENSE
                COMMAND_ERROR_IS_FATAL ANY)
set(packed ${OUTPUT}.new)
file(REMOVE ${packed})
get_filename_component(folder ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
# -X leaves out the extra fields (owner, access and change times); -D adds no folder entries.
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${ZIP} -X -D -9 -q ${packed} whisper-cli LICENSE
                WORKING_DIRECTORY ${STAGE} COMMAND_ERROR_IS_FATAL ANY)
if(EXISTS ${OUTPUT})
  file(SHA256 ${OUTPUT} old)
  file(SHA256 ${packed} new)
  if(old STREQUAL new)
    file(REMOVE ${packed})
    return()
  endif()
endif()
file(RENAME ${packed} ${OUTPUT})
