# Audio output, 3D audio, audio decoding and video decoding. The in-process audio tests play on SDL's disk driver
# (a two-channel device) into the build tree; the timer test has no device.
zeltor_runtime_test(audio_tests audio_test.cpp audio3d_test.cpp audio_guest_test.cpp)
zeltor_runtime_test(audio_timer_tests audio_timer_test.cpp)
# A steady tone through one port on the disk driver, one process per port and device buffer size.
zeltor_runtime_test(audio_stream_tests audio_stream_test.cpp)
# Audio and video decoding over media that ffmpeg and lame make into the build tree at test time.
zeltor_runtime_test(decoding_tests mp3_test.cpp ajm_test.cpp atrac9_test.cpp videodec_test.cpp decoding_bounds_test.cpp)
target_compile_definitions(decoding_tests PRIVATE ZELTOR_MEDIA_DIR="${CMAKE_CURRENT_BINARY_DIR}/media")
