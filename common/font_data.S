// The two faces of the font library, taken from the font packages at build time: the primary face, and the
// fallback face that the overlay also uses. Each is followed by its size.
#define FACE(name, path)        \
    .globl name;                \
    .balign 16;                 \
name:                           \
    .incbin path;               \
    .globl name##_size;         \
    .balign 8;                  \
name##_size:                    \
    .quad name##_size - name

    .section .rodata
FACE(zeltor_system_font_ttf, ZELTOR_PRIMARY_FONT)
FACE(zeltor_font_ttf, ZELTOR_FALLBACK_FONT)
    .section .note.GNU-stack, "", @progbits
