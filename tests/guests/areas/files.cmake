# The file calls and save data, booted: a guest that keeps rewriting a save (killed at random moments by its test).
zeltor_add_guest(save SOURCES save.c)
# Reads /app0 data and works a directory under /temp0; its native build, run on the same files, prints the same.
zeltor_add_guest(files SOURCES files.c)
zeltor_add_native_guest(files SOURCES files.c files_shim.c)
