# The GPU driver library's flip placeholder patch, kept apart from the submission path that uses it so that it
# builds and tests on its own. Included from core/CMakeLists.txt. The submission, compute-queue and registration
# sources go into zeltorgpu with the library's registration (gpu/CMakeLists.txt).
add_library(zeltor_gnm_flip STATIC
  ${CMAKE_CURRENT_LIST_DIR}/gnm_flip_placeholder.cpp
)
target_include_directories(zeltor_gnm_flip PUBLIC ${CMAKE_SOURCE_DIR})
