# GCN code assembled at build time by LLVM's assembler for the console's GPU generation.
#
#   zeltor_gcn_fixtures(TARGET name OUTPUT_DIR dir SOURCES a.s b.s ...)
#     dir/<stem>.bin for each source: the raw bytes of its .text section, branches resolved; target `name` builds
#     them all.
include_guard(GLOBAL)

find_program(LLVM_MC NAMES llvm-mc llvm-mc-14 REQUIRED)
find_program(LLVM_OBJCOPY NAMES llvm-objcopy llvm-objcopy-14 REQUIRED)

function(zeltor_gcn_fixtures)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET;OUTPUT_DIR" "SOURCES")
  set(binaries)
  foreach(source ${arg_SOURCES})
    get_filename_component(stem ${source} NAME_WE)
    get_filename_component(source_dir ${source} DIRECTORY)
    # Sources may .include the .inc files beside them.
    file(GLOB includes ${source_dir}/*.inc)
    set(object ${arg_OUTPUT_DIR}/${stem}.o)
    set(binary ${arg_OUTPUT_DIR}/${stem}.bin)
    add_custom_command(
      OUTPUT ${binary}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${arg_OUTPUT_DIR}
      COMMAND ${LLVM_MC} -arch=amdgcn -mcpu=bonaire -filetype=obj -I ${source_dir} ${source} -o ${object}
      COMMAND ${LLVM_OBJCOPY} -O binary --only-section=.text ${object} ${binary}
      DEPENDS ${source} ${includes}
      COMMENT "Assembling ${stem}.s"
      VERBATIM)
    list(APPEND binaries ${binary})
  endforeach()
  add_custom_target(${arg_TARGET} DEPENDS ${binaries})
endfunction()
