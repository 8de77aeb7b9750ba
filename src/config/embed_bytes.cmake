# cmake -DINPUT=<file> -DOUTPUT=<file.cc> -DSYMBOL=<name> -DSIZE=<bytes> -P embed_bytes.cmake
# Writes a C++ source that defines talvex::config::<SYMBOL>() returning the file's bytes, and
# fails when the file does not have exactly SIZE bytes.
file(SIZE "${INPUT}" actual)
if(NOT actual EQUAL SIZE)
  message(FATAL_ERROR "${INPUT} has ${actual} bytes, expected ${SIZE}")
endif()
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated at build time from ${INPUT}. Do not edit.\n"
  "#include <cstdint>\n#include <span>\n\n"
  "namespace talvex::config {\n\n"
  "namespace {\nconst std::uint8_t kBytes[${SIZE}] = {\n    ${bytes}\n};\n}  // namespace\n\n"
  "std::span<const std::uint8_t, ${SIZE}> ${SYMBOL}() { return std::span<const std::uint8_t, ${SIZE}>(kBytes); }\n\n"
  "}  // namespace talvex::config\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
