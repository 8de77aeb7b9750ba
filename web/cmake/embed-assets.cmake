# cmake -DDIST_DIR=... -DOUT_DIR=... -DBROTLI=... -P embed-assets.cmake
# Compresses every file of a finished front-end build with brotli (files that do not compress
# are kept as they are) and writes an assembly file that .incbin-s the streams and a C++ file defining talvex::config::BuiltinAssets() over them.
# The build must hold exactly the six expected files; anything else fails the build.

file(MAKE_DIRECTORY ${OUT_DIR}/streams)
file(REMOVE_RECURSE ${OUT_DIR}/streams)
file(MAKE_DIRECTORY ${OUT_DIR}/streams)

set(files "")
if(DIST_DIR)
  file(GLOB_RECURSE files RELATIVE ${DIST_DIR} ${DIST_DIR}/*)
  list(SORT files)
  set(patterns "^index\\.html$" "^assets/index-[A-Za-z0-9_-]+\\.js$" "^assets/index-[A-Za-z0-9_-]+\\.css$"
               "^dark-theme\\.css$" "^icon\\.png$" "^background\\.png$")
  list(LENGTH files count)
  if(NOT count EQUAL 6)
    message(FATAL_ERROR "front-end build holds ${count} files, expected 6: ${files}")
  endif()
  foreach(pattern IN LISTS patterns)
    set(found FALSE)
    foreach(f IN LISTS files)
      if(f MATCHES "${pattern}")
        set(found TRUE)
      endif()
    endforeach()
    if(NOT found)
      message(FATAL_ERROR "front-end build lacks a file matching ${pattern}: ${files}")
    endif()
  endforeach()
endif()

set(asm "/* Generated: the compressed front-end files. */\n")
string(APPEND asm "\t.section .rodata.talvex_web_assets,\"a\",@progbits\n")
set(decls "")
set(rows "")
set(index 0)
foreach(f IN LISTS files)
  set(stream ${OUT_DIR}/streams/${index}.br)
  # The images hardly compress: a fast quality is enough to find that out.
  if(f MATCHES "\\.png$")
    set(quality 5)
  else()
    set(quality 11)
  endif()
  execute_process(COMMAND ${BROTLI} -q ${quality} -f -o ${stream} ${DIST_DIR}/${f} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "brotli failed on ${f}")
  endif()
  # A file that compression makes less than 5 % smaller is stored as it is: serving it is then
  # a view of the executable's bytes instead of a decompression.
  file(SIZE ${DIST_DIR}/${f} plain_size)
  file(SIZE ${stream} stream_size)
  math(EXPR stream_share "${stream_size} * 100")
  math(EXPR plain_share "${plain_size} * 95")
  if(stream_share LESS plain_share)
    set(compressed true)
  else()
    set(compressed false)
    set(stream ${OUT_DIR}/streams/${index}.raw)
    file(COPY_FILE ${DIST_DIR}/${f} ${stream})
  endif()
  string(APPEND asm "\t.balign 16\n\t.globl talvex_web_asset_${index}\n\t.hidden talvex_web_asset_${index}\n")
  string(APPEND asm "talvex_web_asset_${index}:\n\t.incbin \"${stream}\"\n")
  string(APPEND asm "\t.globl talvex_web_asset_${index}_end\n\t.hidden talvex_web_asset_${index}_end\n")
  string(APPEND asm "talvex_web_asset_${index}_end:\n")
  string(APPEND decls "extern const std::uint8_t talvex_web_asset_${index}[];\n")
  string(APPEND decls "extern const std::uint8_t talvex_web_asset_${index}_end[];\n")
  string(APPEND rows "      {\"/${f}\", {Span(talvex_web_asset_${index}, talvex_web_asset_${index}_end), ${compressed}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND asm "\t.section .note.GNU-stack,\"\",@progbits\n")

set(cc "// Generated: the table of the compressed front-end files.
#include <cstdint>
#include <span>

#include \"config/assets.h\"

extern \"C\" {
${decls}}

namespace talvex::config {
namespace {

[[maybe_unused]] std::span<const std::uint8_t> Span(const std::uint8_t* begin, const std::uint8_t* end) {
  return {begin, static_cast<std::size_t>(end - begin)};
}

}  // namespace

const EmbeddedAssetTable& BuiltinAssets() {
  static const EmbeddedAssetTable table = {
${rows}  };
  return table;
}

}  // namespace talvex::config
")

file(WRITE ${OUT_DIR}/web_assets.S "${asm}")
file(WRITE ${OUT_DIR}/builtin_assets.cc "${cc}")
