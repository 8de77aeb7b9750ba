# Run as a test: cmake -DSOURCE_DIR=<root> -DLAYERS=<a;b;...> -P check_layers.cmake
# Fails when a file of src/<layer> includes a header of a layer that comes after it in LAYERS,
# and when the README's ```layers block does not list LAYERS (then main) in their order.
# Linking refuses a call that points upward; this refuses the include as well, which a
# header-only type would otherwise let through.
if(NOT SOURCE_DIR OR NOT LAYERS)
  message(FATAL_ERROR "check_layers.cmake needs SOURCE_DIR and LAYERS")
endif()

set(rank 0)
foreach(layer IN LISTS LAYERS)
  set(rank_of_${layer} ${rank})
  math(EXPR rank "${rank} + 1")
endforeach()

set(violations "")
foreach(layer IN LISTS LAYERS)
  file(GLOB files ${SOURCE_DIR}/src/${layer}/*.h ${SOURCE_DIR}/src/${layer}/*.cc)
  foreach(file IN LISTS files)
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[a-z_]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([a-z_]+)/.*" "\\1" target "${line}")
      if(DEFINED rank_of_${target} AND rank_of_${target} GREATER rank_of_${layer})
        file(RELATIVE_PATH shown ${SOURCE_DIR} ${file})
        list(APPEND violations "${shown} (${layer}) includes ${target}: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()

# The README's map of the layers is the list itself.
file(READ ${SOURCE_DIR}/README.md readme)
string(REGEX MATCH "```layers\n[^`]*```" block "${readme}")
string(REGEX MATCHALL "[a-z_]+" drawn "${block}")
list(REMOVE_AT drawn 0)  # the fence's "layers"
set(expected ${LAYERS} main)
if(NOT drawn STREQUAL expected)
  list(JOIN drawn " " drawn_text)
  list(JOIN expected " " expected_text)
  list(APPEND violations
       "README.md's layers block reads \"${drawn_text}\", not TALVEX_LAYERS: \"${expected_text}\"")
endif()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "the layers are broken:\n  ${text}")
endif()
message(STATUS "every include of src/ points down the layers, and README.md draws them in order")
