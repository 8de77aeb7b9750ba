# Writes the application's desktop entry (data/talvex.desktop.in) for one program file.
#
# Included by the install step, and run as a script by scripts/run.sh for a build's own program:
#   cmake -DPROGRAM=/abs/talvex -DOUTPUT=/abs/talvex.desktop [-DICON=name-or-path]
#         [-DBUILD_TREE=ON] -P cmake/desktop_entry.cmake
#
# PROGRAM becomes Exec (quoted only when it holds a reserved character, so that simple launchers
# that split Exec at blanks still find it) and TryExec. ICON is the theme name "talvex" unless an
# absolute file is given. BUILD_TREE marks the entry as a build's registration, which the install
# step replaces and which never counts as an installed program.
set(TALVEX_DESKTOP_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/../data/talvex.desktop.in)

function(talvex_write_desktop_entry program output icon build_tree)
  if(NOT IS_ABSOLUTE "${program}")
    message(FATAL_ERROR "the program path must be absolute: ${program}")
  endif()
  # Control characters cannot be written in a desktop entry.
  string(ASCII 1 first_control)
  string(ASCII 31 last_control)
  string(ASCII 127 delete)
  if(program MATCHES "[${first_control}-${last_control}${delete}]")
    message(FATAL_ERROR "the program path cannot be written in a desktop entry: ${program}")
  endif()

  # Exec: one argument. Inside double quotes ", `, $ and \ take a backslash; % is doubled so it is
  # never a field code.
  set(argument "${program}")
  string(REPLACE "%" "%%" argument "${argument}")
  if(argument MATCHES "[ \"'\\\\><~|&;$*?#()`=]")
    string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" argument "${argument}")
    set(argument "\"${argument}\"")
  endif()
  # Then the escape of a string value, which a reader undoes first.
  string(REPLACE "\\" "\\\\" exec "${argument}")
  string(REPLACE "\\" "\\\\" tryexec "${program}")

  set(TALVEX_DESKTOP_EXEC "${exec}")
  set(TALVEX_DESKTOP_TRYEXEC "${tryexec}")
  if(icon STREQUAL "")
    set(icon talvex)
  endif()
  string(REPLACE "\\" "\\\\" TALVEX_DESKTOP_ICON "${icon}")
  set(TALVEX_DESKTOP_EXTRA "")
  if(build_tree)
    set(TALVEX_DESKTOP_EXTRA "X-Talvex-Build-Tree=true")
  endif()
  configure_file(${TALVEX_DESKTOP_TEMPLATE} ${output} @ONLY NEWLINE_STYLE UNIX)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT DEFINED PROGRAM OR NOT DEFINED OUTPUT)
    message(FATAL_ERROR "usage: cmake -DPROGRAM=... -DOUTPUT=... [-DICON=...] [-DBUILD_TREE=ON] -P desktop_entry.cmake")
  endif()
  if(NOT DEFINED ICON)
    set(ICON "")
  endif()
  if(NOT DEFINED BUILD_TREE)
    set(BUILD_TREE OFF)
  endif()
  talvex_write_desktop_entry("${PROGRAM}" "${OUTPUT}" "${ICON}" ${BUILD_TREE})
endif()
