# User-data flattening: table-read value numbering, walker generation and the process-wide walker area.
find_path(ZYDIS_INCLUDE_DIR Zydis/Zydis.h REQUIRED)
find_library(ZYDIS_LIBRARY Zydis REQUIRED)
add_library(zeltor_shader_srt STATIC
  ir/passes/flatten_extended_userdata_pass.cpp
  ir/passes/srt_gvn_table.cpp
  srt_walker.cpp
  x86_decoder.cpp
)
target_include_directories(zeltor_shader_srt PUBLIC ${ZYDIS_INCLUDE_DIR})
# The fault handler registers with the fault dispatch of common/.
target_link_libraries(zeltor_shader_srt PUBLIC zeltor_shader_ir zeltor_common zeltor_platform ${ZYDIS_LIBRARY})
