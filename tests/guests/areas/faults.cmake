# Processor faults in the game's code, one case per run (ZELTOR_TEST_FAULT): each ends in the fault report.
zeltor_add_guest(faults SOURCES faults.c)
