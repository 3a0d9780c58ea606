// Save data: each save a directory of the user tree mounted at /savedata<n>, with its parameter record and icon in a
// system directory beside it, and one save-data memory file per user and title.
#pragma once

#include <cstddef>
#include <cstdint>

// The title id under which the game's save data lives (cut to 15 characters; empty or null leaves it).
void runtime_savedata_configure(const char* title_id);
// A title id the save calls take as a directory name: 1 to 15 letters, digits, "_" or "-".
bool savedata_valid_title(const char* title_id);

inline constexpr size_t savedata_param_size = 1328;

// Reads the save's param.bin under the configured title into `record` (savedata_param_size bytes): 0, or -1 for an
// invalid name or title, a missing or short file (a short one is named once on standard output).
int runtime_savedata_param(int32_t user_id, const char* directory_name, void* record);

// The host path of the save's icon0.png (which need not exist): 0, or -1 for an invalid name or title, or an icon
// that is no PNG image (named once on standard output).
int runtime_savedata_icon(int32_t user_id, const char* directory_name, char* out, size_t size);

// Reads a param.bin file's bytes: true when all of them were there; the record is zeroed first.
bool savedata_param_from_bytes(const void* bytes, size_t size, void* record);

void runtime_savedata_report();
