# Instruction rewriting: the emulator against the host processor (native instructions emitted with Xbyak), the
# table loader, and rewriting of code in process.
zeltor_runtime_test(isa_tests isa_emulate_test.cpp isa_rewrite_test.cpp)
