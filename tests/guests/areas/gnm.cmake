# The GPU driver library driving the GPU front half, booted: two frames of submissions and flips with their fences and
# events. No native build: what it checks is the GPU layer's.
# gnm_draw: a triangle and a dispatch drawn by the GPU path, their pixels and words read back.
# pipelines: one frame of 48 graphics pipelines and three compute ones, for the stored pipeline records.
zeltor_add_guest(gnm_frame SOURCES gnm_frame.c VERSIONS 5)
zeltor_add_guest(gnm_draw SOURCES gnm_draw.c VERSIONS 5)
# gnm_draw_frames: the same, then 64 frames over two display buffers, for the profiler and the frame capture.
zeltor_add_guest(gnm_draw_frames SOURCES gnm_draw_frames.c VERSIONS 5)
zeltor_add_guest(pipelines SOURCES pipelines.c VERSIONS 5)
# gnm_late_map: draws whose fetch shader or vertex-buffer table the guest maps only after submitting them.
zeltor_add_guest(gnm_late_map SOURCES gnm_late_map.c VERSIONS 5)
# scene: a game-like frame sequence at 1920x1080 for the temporal upscaler, its shaders assembled by llvm-mc.
include(${CMAKE_SOURCE_DIR}/cmake/gcn_fixtures.cmake)
set(scene_shader_dir ${ZELTOR_GUEST_DIR}/obj/scene_shaders)
set(scene_shaders scene_vs object_vs object_fetch checker_ps flat_ps copy_ps colour_ps mark_cs)
set(scene_shader_sources)
set(scene_shader_binaries)
foreach(shader ${scene_shaders})
  list(APPEND scene_shader_sources ${CMAKE_CURRENT_SOURCE_DIR}/scene/${shader}.s)
  list(APPEND scene_shader_binaries ${scene_shader_dir}/${shader}.bin)
endforeach()
zeltor_gcn_fixtures(TARGET scene_shader_binaries OUTPUT_DIR ${scene_shader_dir} SOURCES ${scene_shader_sources})
add_custom_command(
  OUTPUT ${scene_shader_dir}/scene_shaders.h
  COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/gcn_words.py ${scene_shader_dir}/scene_shaders.h
          ${scene_shader_binaries}
  DEPENDS ${scene_shader_binaries} ${CMAKE_SOURCE_DIR}/tools/gcn_words.py
  COMMENT "Writing the scene guest's shader words"
  VERBATIM)
zeltor_add_guest(scene SOURCES scene.c VERSIONS 5 HEADERS ${scene_shader_dir}/scene_shaders.h)
