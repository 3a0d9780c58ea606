include_guard(GLOBAL)
# The video-player library: built into the GPU layer, and from the same sources into the tests that run it without
# the rest of the process (the ThreadSanitizer build, the fuzz target).
set(ZELTOR_AVPLAYER_SOURCES
  ${CMAKE_SOURCE_DIR}/core/libraries/avplayer/avplayer.cpp
  ${CMAKE_SOURCE_DIR}/core/libraries/avplayer/avplayer_file_streamer.cpp
  ${CMAKE_SOURCE_DIR}/core/libraries/avplayer/avplayer_impl.cpp
  ${CMAKE_SOURCE_DIR}/core/libraries/avplayer/avplayer_source.cpp
  ${CMAKE_SOURCE_DIR}/core/libraries/avplayer/avplayer_state.cpp
  ${CMAKE_SOURCE_DIR}/core/libraries/avplayer/avplayer_thread.cpp
  ${CMAKE_SOURCE_DIR}/core/libraries/videodec/video_utils.cpp
  CACHE INTERNAL "")
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZELTOR_AVPLAYER_FFMPEG REQUIRED IMPORTED_TARGET GLOBAL
  libavformat libavcodec libavutil libswscale libswresample)
