# Audio output, booted: a tone through one port. No native build: what it checks is what reaches the device.
zeltor_add_guest(audio_tone SOURCES audio_tone.c VERSIONS 5)
