/* Host stand-ins for the console's file calls, for the native build of files.c: console paths map to the working
 * directory's app0/ and user/temp0/, results take the console's forms and records its layouts. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Translates each console call into a host call in three steps: the path or descriptor is mapped
   to the host's, the host call runs, and its failure is turned from errno into a negative console
   code. Console descriptors index three parallel tables holding the host descriptor, the directory
   stream and the count of entries read. sceKernelOpen fills them and sceKernelClose clears the
   first two, while the seek and directory calls look for a stream to tell directories from files.
   The tables have no lock, so calls must come from one thread. */
static int64_t console_error(int host) {
    static const int table[][2] = {{ENOENT, 2},  {EBADF, 9},   {EEXIST, 17}, {ENOTDIR, 20},
                                   {EISDIR, 21}, {EINVAL, 22}, {ENOTEMPTY, 66}};
    /* Any errno not in the table becomes 5, so EACCES, for example, gives 0x80020005. */
    int console = 5;
    for (size_t i = 0; i < sizeof table / sizeof table[0]; i++)
        if (table[i][0] == host) console = table[i][1];
    /* The int32_t step sets the sign: 0x80020002 widens to a negative int64_t, which callers test
       with value < 0. */
    return (int64_t)(int32_t)(0x80020000u | (uint32_t)console);
}

/* Reads errno, so it must wrap the host call directly, with nothing in between that could change
   it. */
static int64_t result(int64_t value) { return value < 0 ? console_error(errno) : value; }

/* "/temp0/work" becomes "user/temp0/work", and a relative "data.bin" becomes "app0/data.bin".
   "/temp0" is matched without a slash so that the directory itself can be opened. The result is
   the caller's own buffer. */
static const char* host_path(const char* guest, char* out, size_t size) {
    if (strncmp(guest, "/app0/", 6) == 0) snprintf(out, size, "app0/%s", guest + 6);
    else if (strncmp(guest, "/temp0", 6) == 0) snprintf(out, size, "user/temp0%s", guest + 6);
    else snprintf(out, size, "app0/%s", guest);
    return out;
}

/* Indexed by console descriptor; a non-null stream marks the descriptor as a directory. */
static DIR* directories[1024];
static int64_t positions[1024];

/* Console descriptors are the lowest free from 3, whatever host descriptors the process inherited. */
static int hosts[1024];  /* host descriptor + 1; 0 for a free number */

/* An unknown or closed number maps to 1 << 20, which is not expected to be open, so the host call
   itself reports EBADF. */
static int host_of(int fd) {
    if (fd >= 0 && fd < 3) return fd;
    return fd >= 3 && fd < 1024 && hosts[fd] ? hosts[fd] - 1 : 1 << 20;
}

static int console_of(int host) {
    for (int fd = 3; fd < 1024; fd++) {
        if (hosts[fd]) continue;
        /* The added 1 keeps host descriptor 0 distinct from a free slot. */
        hosts[fd] = host + 1;
        return fd;
    }
    /* With no number left the host descriptor would leak, so it is closed; errno is set afterwards
       because close may change it. */
    close(host);
    errno = EMFILE;
    return -1;
}

int32_t sceKernelOpen(const char* path, int flags, int mode) {
    (void)mode;
    char host[1024];
    /* The low two bits pick the access: 0x602 becomes O_RDWR with O_CREAT and O_TRUNC. */
    int f = (flags & 3) == 0 ? O_RDONLY : (flags & 3) == 1 ? O_WRONLY : O_RDWR;
    if (flags & 0x8) f |= O_APPEND;
    if (flags & 0x200) f |= O_CREAT;
    if (flags & 0x400) f |= O_TRUNC;
    if (flags & 0x800) f |= O_EXCL;
    if (flags & 0x20000) f |= O_DIRECTORY;
    const int host_fd = open(host_path(path, host, sizeof host), f | O_CLOEXEC, 0600);
    if (host_fd < 0) return (int32_t)console_error(errno);
    const int fd = console_of(host_fd);
    if (fd < 0) return (int32_t)console_error(errno);
    struct stat info;
    if (fstat(host_fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        /* The stream gets a duplicate because closedir closes the descriptor it owns; the original
           stays usable for fstat and close. */
        directories[fd] = fdopendir(dup(host_fd));
        positions[fd] = 0;
    }
    return fd;
}

int32_t sceKernelClose(int fd) {
    if (fd >= 0 && fd < 1024 && directories[fd]) {
        closedir(directories[fd]);
        directories[fd] = NULL;
    }
    /* Looked up before the slot is cleared, or the host descriptor would be lost. */
    const int host = host_of(fd);
    if (fd >= 3 && fd < 1024) hosts[fd] = 0;
    return (int32_t)result(close(host));
}

int64_t sceKernelWrite(int fd, const void* data, uint64_t size) { return result(write(host_of(fd), data, size)); }
int64_t sceKernelRead(int fd, void* buffer, uint64_t size) { return result(read(host_of(fd), buffer, size)); }
int64_t sceKernelPread(int fd, void* buffer, uint64_t size, int64_t offset) {
    return result(pread(host_of(fd), buffer, size, offset));
}
int64_t sceKernelPwrite(int fd, const void* data, uint64_t size, int64_t offset) {
    return result(pwrite(host_of(fd), data, size, offset));
}

int64_t sceKernelLseek(int fd, int64_t offset, int origin) {
    if (fd >= 0 && fd < 1024 && directories[fd]) {
        /* The stream buffers entries, so moving the host descriptor alone would not restart it.
           The offset and origin play no part in where a directory goes. */
        rewinddir(directories[fd]);
        positions[fd] = 0;
        return offset;
    }
    return result(lseek(host_of(fd), offset, origin));
}

/* Little-endian, the inverse of field in files.c: 4096 with width 4 is stored as 00 10 00 00. */
static void put(unsigned char* record, int offset, uint64_t value, int width) {
    for (int i = 0; i < width; i++) record[offset + i] = (unsigned char)(value >> (8 * i));
}

static void fill(const struct stat* info, unsigned char* record) {
    memset(record, 0, 120);
    put(record, 0, info->st_dev, 4);
    put(record, 4, info->st_ino, 4);
    /* Fixed modes, 0755 for directories and 0644 for the rest, keep the host's umask and the 0600
       used at open out of the output. */
    put(record, 8, S_ISDIR(info->st_mode) ? 0x41ED : 0x81A4, 2);
    put(record, 10, info->st_nlink, 2);
    put(record, 24, (uint64_t)info->st_atime, 8);
    put(record, 40, (uint64_t)info->st_mtime, 8);
    put(record, 56, (uint64_t)info->st_ctime, 8);
    put(record, 72, (uint64_t)info->st_size, 8);
    /* Derived from the size instead of st_blocks, which depends on the host file system: 26 bytes
       give 1, an empty file 0. */
    put(record, 80, ((uint64_t)info->st_size + 511) / 512, 8);
    put(record, 88, 4096, 4);
    put(record, 104, (uint64_t)info->st_ctime, 8);
}

int32_t sceKernelFstat(int fd, void* record) {
    struct stat info;
    if (fstat(host_of(fd), &info) != 0) return (int32_t)console_error(errno);
    fill(&info, record);
    return 0;
}

int32_t sceKernelStat(const char* path, void* record) {
    char host[1024];
    struct stat info;
    if (stat(host_path(path, host, sizeof host), &info) != 0) return (int32_t)console_error(errno);
    fill(&info, record);
    return 0;
}

int64_t sceKernelGetdirentries(int fd, void* buffer, uint64_t size, int64_t* position) {
    if (fd < 0 || fd >= 1024 || !directories[fd]) return console_error(EINVAL);
    if (size < 512) return console_error(EINVAL);
    /* The count of entries returned before this call, not a byte offset. */
    if (position) *position = positions[fd];
    unsigned char* out = buffer;
    uint64_t used = 0;
    for (;;) {
        /* Taken before readdir, so that an entry that does not fit can be put back for the next
           call. */
        const long at = telldir(directories[fd]);
        const struct dirent* e = readdir(directories[fd]);
        if (!e) break;
        const size_t length = strlen(e->d_name) > 255 ? 255 : strlen(e->d_name);
        /* Header, name and terminator rounded up to 8: "a.txt" takes 8 + 5 + 1 = 14, so 16. The
           longest name needs 264, under the 512 minimum, so a return of 0 can only mean the end. */
        const size_t record = (8 + length + 1 + 7) & ~(size_t)7;
        if (used + record > size) {
            seekdir(directories[fd], at);
            break;
        }
        /* Zeroing supplies the name's terminator and the padding. */
        memset(out + used, 0, record);
        put(out + used, 0, (uint64_t)positions[fd] + 1, 4);
        put(out + used, 4, record, 2);
        out[used + 6] = e->d_type == DT_DIR ? 4 : e->d_type == DT_REG ? 8 : 0;
        out[used + 7] = (unsigned char)length;
        memcpy(out + used + 8, e->d_name, length);
        used += record;
        positions[fd]++;
    }
    return (int64_t)used;
}

int64_t sceKernelGetdents(int fd, void* buffer, uint64_t size) { return sceKernelGetdirentries(fd, buffer, size, 0); }

/* Both paths must exist at once, hence two buffers. */
int32_t sceKernelRename(const char* from, const char* to) {
    char a[1024], b[1024];
    return (int32_t)result(rename(host_path(from, a, sizeof a), host_path(to, b, sizeof b)));
}
int32_t sceKernelFtruncate(int fd, int64_t length) { return (int32_t)result(ftruncate(host_of(fd), length)); }
int32_t sceKernelTruncate(const char* path, int64_t length) {
    char host[1024];
    return (int32_t)result(truncate(host_path(path, host, sizeof host), length));
}
int32_t sceKernelFsync(int fd) { return (int32_t)result(fsync(host_of(fd))); }
int32_t sceKernelMkdir(const char* path, int mode) {
    char host[1024];
    return (int32_t)result(mkdir(host_path(path, host, sizeof host), (mode_t)mode));
}
int32_t sceKernelRmdir(const char* path) {
    char host[1024];
    return (int32_t)result(rmdir(host_path(path, host, sizeof host)));
}
int32_t sceKernelUnlink(const char* path) {
    char host[1024];
    return (int32_t)result(unlink(host_path(path, host, sizeof host)));
}
static int32_t exists(const char* path) {
    char host[1024];
    struct stat info;
    return (int32_t)result(stat(host_path(path, host, sizeof host), &info));
}
/* Changes nothing on the host and only reports whether the path exists, as sceKernelUtimes does. */
int32_t sceKernelChmod(const char* path, int mode) {
    (void)mode;
    return exists(path);
}
int32_t sceKernelUtimes(const char* path, const void* times) {
    (void)times;
    return exists(path);
}
