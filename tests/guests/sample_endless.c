/* The sample's test card flipped until the process is ended (by the window's close request): a picture that stays
 * up while a test drives the in-game menu over it. */
#define SAMPLE_FLIPS 0x7FFFFFFF
#include "sample.c"
