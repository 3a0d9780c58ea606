# The file calls and save data, booted: a guest that keeps rewriting a save (killed at random moments by its test).
zeltor_add_guest(save SOURCES save.c)
