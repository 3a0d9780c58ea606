# GLSL compiled at build time by glslangValidator, checked by spirv-val and embedded as an array of SPIR-V words
# in a generated header (HostShaders::NAME).
#
#   zeltor_spirv_header(NAME SOURCE SPV HEADER [DEFINE ...])
#     SOURCE compiled to SPV with -D for each DEFINE (NAME or NAME=VALUE), then embedded in HEADER. The stage comes
#     from the source's extension (.comp, .vert, .frag, ...). A target or source list must depend on HEADER.
include_guard(GLOBAL)

find_program(GLSLANG_VALIDATOR glslangValidator REQUIRED)
find_program(SPIRV_VAL spirv-val REQUIRED)

function(zeltor_spirv_header name source spv header)
  set(defines)
  foreach(define ${ARGN})
    list(APPEND defines -D${define})
  endforeach()
  get_filename_component(spv_dir ${spv} DIRECTORY)
  set(embed ${CMAKE_SOURCE_DIR}/video_core/host_shaders/embed_spirv.cmake)
  add_custom_command(
    OUTPUT ${spv}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${spv_dir}
    COMMAND ${GLSLANG_VALIDATOR} --quiet -V --target-env vulkan1.3 ${defines} --depfile ${spv}.d -o ${spv} ${source}
    COMMAND ${SPIRV_VAL} --target-env vulkan1.3 --scalar-block-layout ${spv}
    DEPENDS ${source}
    DEPFILE ${spv}.d
    COMMENT "Compiling and validating shader ${name}"
    VERBATIM)
  add_custom_command(
    OUTPUT ${header}
    COMMAND ${CMAKE_COMMAND} -DSPV=${spv} -DHEADER=${header} -DNAME=${name} -P ${embed}
    DEPENDS ${spv} ${embed}
    COMMENT "Embedding shader ${name}"
    VERBATIM)
endfunction()
