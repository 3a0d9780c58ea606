// What the game hooks call of the pad module: mouse look and the PC button prompts.
#pragma once

#include <cstddef>

extern "C" {
int zeltor_mouse_direct_wanted();
void zeltor_mouse_direct_status(int installed);
void zeltor_mouse_look_adjust(float* x_input, float* y_input);
void zeltor_mouse_look_limits(float* limits);
int runtime_pad_prompts_pc();
// 0 no label, 1 label text written, 2 left mouse button, 3 right mouse button.
int runtime_pad_prompt_binding(int index, char* buffer, size_t size);
}
