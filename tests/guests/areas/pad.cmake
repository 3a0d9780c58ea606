# The pad, booted: a guest that reads a run of records (the gamepad test host steps its virtual gamepad through a
# table), and one that polls while a test types into the window.
zeltor_add_guest(pad_table SOURCES pad_table.c)
zeltor_add_guest(pad_keys SOURCES pad_keys.c)
