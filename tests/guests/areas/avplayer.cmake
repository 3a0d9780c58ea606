# The video player, booted: the clip that the video player's tests make with ffmpeg, embedded in the guest's image
# by a generated assembler file, and played through the guest's own file callbacks and by path.
set(avplayer_clip ${CMAKE_BINARY_DIR}/tests/core/libraries/avplayer/media/clip.mp4)
set(avplayer_clip_source ${ZELTOR_GUEST_DIR}/generated/avplayer_clip.S)
file(WRITE ${avplayer_clip_source}.in
  "\t.section .rodata\n\t.balign 16\n\t.globl avplayer_clip\n\t.hidden avplayer_clip\navplayer_clip:\n"
  "\t.incbin \"${avplayer_clip}\"\n\t.globl avplayer_clip_end\n\t.hidden avplayer_clip_end\navplayer_clip_end:\n"
  "\t.section .note.GNU-stack,\"\",@progbits\n")
configure_file(${avplayer_clip_source}.in ${avplayer_clip_source} COPYONLY)
zeltor_add_guest(avplayer SOURCES avplayer.c ${avplayer_clip_source})
add_dependencies(guest_avplayer avplayer_media)
