// The embedded TrueType faces (font_data.S): the font library's primary and fallback faces, each with its size. The
// overlay draws with the fallback face.
#pragma once

#include <cstdint>

extern "C" const unsigned char zeltor_system_font_ttf[];
extern "C" const uint64_t zeltor_system_font_ttf_size;
extern "C" const unsigned char zeltor_font_ttf[];
extern "C" const uint64_t zeltor_font_ttf_size;
