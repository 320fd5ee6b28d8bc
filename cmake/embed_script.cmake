# cmake -DIN=<script.js> -DOUT=<file.cpp> -DFUNCTION=<name> -P embed_script.cmake
# Makes a C++ file whose function kx4::<name>() returns the script's text,
# so that built-in scripts are kept and edited as scripts.
file(READ ${IN} text)
if(text MATCHES "\\)kx4js\"")
  message(FATAL_ERROR "${IN} holds the raw string's end marker")
endif()
file(WRITE ${OUT}.tmp "// Made from ${IN} by embed_script.cmake: edit the script, not this file.\n"
  "namespace kx4 {\nconst char *${FUNCTION}() {\n    return R\"kx4js(${text})kx4js\";\n}\n}  // namespace kx4\n")
file(RENAME ${OUT}.tmp ${OUT})
