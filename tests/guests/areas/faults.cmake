# Processor faults in the game's code, one case per run (ZELTOR_TEST_FAULT): each ends in the fault report.
zeltor_add_guest(faults SOURCES faults.c)
# MOVBE, LZCNT, TZCNT and BMI1 in loops: the same output natively, booted, and booted with the instructions
# rewritten.
zeltor_add_guest(isa_sets SOURCES isa_sets.c)
zeltor_add_native_guest(isa_sets SOURCES isa_sets.c EXPECTED_OUTPUT isa_sets.expected)
# Threads for the sampling profiler: busy, waiting, ending, and more than it tracks.
zeltor_add_guest(profile SOURCES profile.c)
