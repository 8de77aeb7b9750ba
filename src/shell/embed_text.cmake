# cmake -DINPUT=file -DOUTPUT=file.cc -DFUNCTION=Name -DNAMESPACE=ns -P embed_text.cmake
# Writes a C++ source whose function answers the input file's text.
file(READ ${INPUT} content)
file(WRITE ${OUTPUT}
  "// Generated from ${INPUT}; do not edit.\n"
  "#include <string_view>\n"
  "namespace ${NAMESPACE} {\n"
  "std::string_view ${FUNCTION}() {\n"
  "  static constexpr std::string_view kText = R\"talvex_text(${content})talvex_text\";\n"
  "  return kText;\n"
  "}\n"
  "}  // namespace ${NAMESPACE}\n")
