// Files and mounts: the guest's console paths, the host directories they name, and the console's file calls.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Mounts ----------------------------------------------------------------------------------------------------------

// The start-up mounts: /app0 and /hostapp on the app directory, /temp0, /download0 and /data in the user directory.
void runtime_file_configure(const char* app_directory, const char* user_directory);

// Binds the guest path prefix `guest` to the host directory `host`: 0, or -1 when the table is full or either text
// is too long. A prefix that is already mounted gets the new directory.
int runtime_file_mount(const char* guest, const char* host);
void runtime_file_unmount(const char* guest);

// The user directory, under which save data and the writable mounts live.
const char* runtime_file_user_dir();

// The host path of a guest path: 0, or a host errno number (ENOENT: no mount covers it; EACCES: it climbs out of
// its mount, by ".." or by a link; ENAMETOOLONG: the buffer is too small).
int runtime_file_translate(const char* guest, char* out, size_t size);

// ---- File calls for other runtime modules (negated host errno on failure) --------------------------------------------

int runtime_file_open(const char* path, int console_flags);
int runtime_file_close(int fd);
int64_t runtime_file_read(int fd, void* buffer, uint64_t count);
int64_t runtime_file_pread(int fd, void* buffer, uint64_t count, int64_t offset);
int64_t runtime_file_write(int fd, const void* data, uint64_t count);
int64_t runtime_file_lseek(int fd, int64_t offset, int origin);
int runtime_file_stat(const char* path, void* record);
int runtime_file_fstat(int fd, void* record);
int64_t runtime_file_getdents(int fd, void* buffer, uint64_t size, int64_t* position);

// The directory-entry records of a listing from *position while whole records fit in `size` bytes, as the getdents
// calls write them; the bytes used. For listings no disk can hold (names past the 255 characters of a record).
size_t runtime_file_dirent_records(const char* const* names, const uint8_t* types, size_t count, uint64_t* position,
                                   void* out, size_t size);

// Prints the counters of the file calls.
void runtime_file_report();
