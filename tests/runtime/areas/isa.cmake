# Instruction rewriting: the emulator against the host processor (native instructions emitted with Xbyak), the
# table loader, and rewriting of code in process.
zeltor_runtime_test(isa_tests isa_emulate_test.cpp isa_rewrite_test.cpp)
# The isa_sets guest rewritten by a table that zeltor-isa-table writes.
zeltor_runtime_test(isa_guest_tests isa_guest_test.cpp)
target_compile_definitions(isa_guest_tests PRIVATE ZELTOR_ISA_TABLE_TOOL="$<TARGET_FILE:zeltor-isa-table>"
  ZELTOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_dependencies(isa_guest_tests zeltor-isa-table)
