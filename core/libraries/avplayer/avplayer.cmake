include_guard(GLOBAL)
# The video-player library: built into the GPU layer, and from the same sources into the tests that run it without
# the rest of the process (the ThreadSanitizer build, the fuzz target).
set(ZELTOR_AVPLAYER_SOURCES
  ${CMAKE_SOURCE_DIR}/core/libraries/avplayer/avformat_library.cpp
  ${CMAKE_SOURCE_DIR}/core/libraries/avplayer/avplayer.cpp
  ${CMAKE_SOURCE_DIR}/core/libraries/avplayer/avplayer_file_streamer.cpp
  ${CMAKE_SOURCE_DIR}/core/libraries/avplayer/avplayer_impl.cpp
  ${CMAKE_SOURCE_DIR}/core/libraries/avplayer/avplayer_source.cpp
  ${CMAKE_SOURCE_DIR}/core/libraries/avplayer/avplayer_state.cpp
  ${CMAKE_SOURCE_DIR}/core/libraries/avplayer/avplayer_thread.cpp
  ${CMAKE_SOURCE_DIR}/core/libraries/videodec/video_utils.cpp
  CACHE INTERNAL "")
# libavformat is loaded at the player's first use (avformat_library.h): only its headers are taken here.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZELTOR_AVPLAYER_LINKED REQUIRED IMPORTED_TARGET GLOBAL libavcodec libavutil libswscale libswresample)
pkg_check_modules(ZELTOR_AVPLAYER_AVFORMAT REQUIRED libavformat)
add_library(zeltor_avplayer_ffmpeg INTERFACE)
target_include_directories(zeltor_avplayer_ffmpeg INTERFACE ${ZELTOR_AVPLAYER_AVFORMAT_INCLUDE_DIRS})
target_link_libraries(zeltor_avplayer_ffmpeg INTERFACE PkgConfig::ZELTOR_AVPLAYER_LINKED ${CMAKE_DL_LIBS})
