// Mounts and path translation.
#pragma once

// The game's data directory (mounted as /app0) and the user directory.
void runtime_file_configure(const char* app_directory, const char* user_directory);

// Adds a mount of `host` at the guest path `guest`; false when the table is full or the host path is too long.
bool runtime_file_mount(const char* guest, const char* host);
