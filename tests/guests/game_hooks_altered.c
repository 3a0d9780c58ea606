/* The game-hooks guest with one byte of every pattern changed. */
#define ALTERED
#include "game_hooks.c"
