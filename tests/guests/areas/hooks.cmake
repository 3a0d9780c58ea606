# The game hooks, booted: a guest holding the routines the hooks look for, and the same guest with one byte of
# each pattern changed. No native build: what they print depends on the runtime's patches.
zeltor_add_guest(game_hooks SOURCES game_hooks.c)
zeltor_add_guest(game_hooks_altered SOURCES game_hooks_altered.c)
