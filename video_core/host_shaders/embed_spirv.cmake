# Writes the words of the SPIR-V binary SPV as `inline constexpr uint32_t NAME[]` into HEADER.
get_filename_component(spv_name ${SPV} NAME)
file(READ ${SPV} hex HEX)
string(LENGTH "${hex}" length)
math(EXPR remainder "${length} % 8")
if(length EQUAL 0 OR NOT remainder EQUAL 0)
  message(FATAL_ERROR "${SPV} is not a whole number of SPIR-V words")
endif()
# Little-endian bytes b0 b1 b2 b3 make the word 0xb3b2b1b0.
string(REGEX REPLACE "(..)(..)(..)(..)" "0x\\4\\3\\2\\1u," words "${hex}")
set(eight "")
foreach(i RANGE 1 8)
  string(APPEND eight "0x........u,")
endforeach()
string(REGEX REPLACE "(${eight})" "\\1\n    " words "${words}")
file(WRITE ${HEADER}.tmp
  "// Generated from ${spv_name} at build time; do not edit.\n#pragma once\n\n#include <cstdint>\n\n"
  "namespace HostShaders {\n\ninline constexpr uint32_t ${NAME}[] = {\n    ${words}\n};\n\n}  // namespace HostShaders\n")
file(RENAME ${HEADER}.tmp ${HEADER})
