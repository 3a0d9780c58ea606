/* The file guest: it reads its /app0 data and works a scratch directory under /temp0 through the console's file
 * calls, printing what each call answers. Its native build, on host files, prints the same. Expects in /app0:
 * data.bin (the 26 letters), and dir/ holding a.txt ("a") and sub/. */
#include "guest.h"

/* Prints one "files: " line for each step of a fixed script of file calls, so a call that behaves
   differently shows up as a changed line; no result is checked here and nothing stops the script
   early. Data goes from a call into the shared buffer or record, and from there through show_text
   or show_status to the output, before a later call overwrites it. The steps build on each other:
   descriptor positions, file sizes and names left by one call decide what the next ones print. The
   same directory walk serves the read-only tree and the scratch directory, which the script
   removes again at its end. */
ZELTOR_IMPORT_FUNC(int32_t, sceKernelOpen, (const char* path, int flags, int mode));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelClose, (int fd));
ZELTOR_IMPORT_FUNC(int64_t, sceKernelRead, (int fd, void* buffer, uint64_t size));
ZELTOR_IMPORT_FUNC(int64_t, sceKernelPread, (int fd, void* buffer, uint64_t size, int64_t offset));
ZELTOR_IMPORT_FUNC(int64_t, sceKernelPwrite, (int fd, const void* data, uint64_t size, int64_t offset));
ZELTOR_IMPORT_FUNC(int64_t, sceKernelLseek, (int fd, int64_t offset, int origin));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelFstat, (int fd, void* record));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelStat, (const char* path, void* record));
ZELTOR_IMPORT_FUNC(int64_t, sceKernelGetdents, (int fd, void* buffer, uint64_t size));
ZELTOR_IMPORT_FUNC(int64_t, sceKernelGetdirentries, (int fd, void* buffer, uint64_t size, int64_t* position));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelRename, (const char* from, const char* to));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelFtruncate, (int fd, int64_t length));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelTruncate, (const char* path, int64_t length));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelFsync, (int fd));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelMkdir, (const char* path, int mode));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelRmdir, (const char* path));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelUnlink, (const char* path));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelChmod, (const char* path, int mode));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelUtimes, (const char* path, const void* times));

ZELTOR_PROCPARAM(0x05050031);

int module_init(unsigned long argc, void* argv) {
    (void)argc;
    (void)argv;
    return 0;
}

/* Errors are the negative values: the cast to 32 bits drops the sign extension, so an int32_t
   result of 0x80020002 prints as that code rather than with eight leading F digits. Zero and
   counts print in decimal. */
static void show(const char* what, int64_t value) {
    struct guest_line line = {0};
    guest_line_add(&line, "files: ");
    guest_line_add(&line, what);
    guest_line_add(&line, " ");
    if (value < 0) {
        guest_line_add_hex(&line, (uint32_t)value);
    } else {
        guest_line_add_u64(&line, (uint64_t)value);
    }
    guest_line_write(&line);
}

/* Takes a length because file bytes carry no terminator. Copying stops once the line holds 200
   characters, prefix included, so longer text is cut and the closing quote still follows. */
static void show_text(const char* what, const char* text, int64_t length) {
    struct guest_line line = {0};
    guest_line_add(&line, "files: ");
    guest_line_add(&line, what);
    guest_line_add(&line, " '");
    for (int64_t i = 0; i < length && line.length < 200; i++) line.text[line.length++] = text[i];
    guest_line_add(&line, "'");
    guest_line_write(&line);
}

/* Reads a little-endian number from its highest byte down, at any alignment: bytes 18 00 with
   width 2 give 0x18. */
static uint64_t field(const unsigned char* record, int offset, int width) {
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; i--) v = (v << 8) | record[offset + i];
    return v;
}

/* The offsets are those of the 120-byte status record, which fill in files_shim.c writes for the
   native build: a change to one needs the other. Device, inode and times are left out, as they
   vary between runs. */
static void show_status(const char* what, const unsigned char* record) {
    struct guest_line line = {0};
    guest_line_add(&line, "files: ");
    guest_line_add(&line, what);
    guest_line_add(&line, " mode ");
    guest_line_add_hex(&line, field(record, 8, 2));
    guest_line_add(&line, " size ");
    guest_line_add_u64(&line, field(record, 72, 8));
    guest_line_add(&line, " blocks ");
    guest_line_add_u64(&line, field(record, 80, 8));
    guest_line_add(&line, " block size ");
    guest_line_add_u64(&line, field(record, 88, 4));
    guest_line_add(&line, " links ");
    guest_line_add_u64(&line, field(record, 10, 2));
    guest_line_write(&line);
}

/* Overwritten by each read and directory call, so the contents must be printed before the next
   one. */
static unsigned char buffer[4096];
static unsigned char record[120];

/* Prints every entry of a directory except "." and "..", in the order the calls give them. */
static void list(const char* path) {
    /* 0x20000 asks for a directory; the shim turns it into O_DIRECTORY. A failed open is not
       caught here: the first directory call then fails too and ends the loop. */
    const int fd = sceKernelOpen(path, 0x20000, 0);
    show("open directory", fd);
    int64_t position = -1;
    for (;;) {
        /* 512 is the smallest size the shim accepts, so a large directory takes several rounds. */
        const int64_t n = sceKernelGetdirentries(fd, buffer, 512, &position);
        /* Zero is the end of the directory and a negative value an error; both are printed and end
           the loop. */
        if (n <= 0) {
            show("directory end", n);
            break;
        }
        for (int64_t at = 0; at < n;) {
            const unsigned char* e = buffer + at;
            /* An entry holds its record length at 4 (two bytes), type at 6, name length at 7 and
               the name from 8. */
            const int length = e[7];
            const char* name = (const char*)e + 8;
            if (!(length == 1 && name[0] == '.') && !(length == 2 && name[0] == '.' && name[1] == '.')) {
                struct guest_line line = {0};
                guest_line_add(&line, "files: entry ");
                for (int i = 0; i < length; i++) line.text[line.length++] = name[i];
                guest_line_add(&line, " type ");
                guest_line_add_u64(&line, e[6]);
                guest_line_write(&line);
            }
            /* Steps by the record length, not the name's, because records are padded. */
            at += (int64_t)field(e, 4, 2);
        }
    }
    show("rewind", sceKernelLseek(fd, 0, 0));
    /* Works only after the rewind, since the stream stood at its end. Printing the comparison
       gives 1 or 0 instead of a byte count. */
    show("entries again", sceKernelGetdents(fd, buffer, sizeof buffer) > 0);
    /* One byte under the minimum: the native build answers 0x80020016, EINVAL. */
    show("short buffer", sceKernelGetdents(fd, buffer, 511));
    show("fstat directory", sceKernelFstat(fd, record));
    show_status("directory", record);
    show("close directory", sceKernelClose(fd));
}

void _start(void* args, void (*exit_cb)(void)) {
    (void)args;
    (void)exit_cb;
    const int fd = sceKernelOpen("/app0/data.bin", 0, 0);
    show("open", fd);
    show("read", sceKernelRead(fd, buffer, 5));
    show_text("read bytes", (const char*)buffer, 5);
    /* A positioned read: it fetches letters 21 to 23 and leaves the descriptor's position at 5. */
    show("pread", sceKernelPread(fd, buffer, 3, 20));
    show_text("pread bytes", (const char*)buffer, 3);
    /* Origin 2 counts from the end: 26 - 2 gives 24, so the next read asks for 100 bytes and gets
       2, and the one after it gets 0. */
    show("seek from end", sceKernelLseek(fd, -2, 2));
    show("read at end", sceKernelRead(fd, buffer, 100));
    show_text("last bytes", (const char*)buffer, 2);
    show("read past end", sceKernelRead(fd, buffer, 100));
    show("fstat", sceKernelFstat(fd, record));
    show_status("data.bin", record);
    show("close", sceKernelClose(fd));
    /* The number is free by now, so this shows the bad-descriptor error. */
    show("close again", sceKernelClose(fd));
    show("stat", sceKernelStat("data.bin", record));
    show_status("relative data.bin", record);
    show("open missing", sceKernelOpen("/app0/missing", 0, 0));
    show("open file as directory", sceKernelOpen("/app0/data.bin", 0x20000, 0));
    show("read bad descriptor", sceKernelRead(900, buffer, 1));
    list("/app0/dir");

    /* Expects no /temp0/work from an earlier run; otherwise this line already prints the error
       meant for the next one. */
    show("mkdir", sceKernelMkdir("/temp0/work", 0755));
    show("mkdir again", sceKernelMkdir("/temp0/work", 0755));
    /* Read and write, create, truncate: the position starts at 0 in an empty file. */
    const int out = sceKernelOpen("/temp0/work/a.txt", 0x2 | 0x200 | 0x400, 0666);
    show("create", out);
    show("write", sceKernelWrite(out, "hello, world", 12));
    /* Replaces the first byte without moving the position, which stays at 12. The seek below is
       therefore needed before reading back "Jello, world". */
    show("pwrite", sceKernelPwrite(out, "J", 1, 0));
    show("fsync", sceKernelFsync(out));
    show("seek to start", sceKernelLseek(out, 0, 0));
    show("read back", sceKernelRead(out, buffer, 64));
    show_text("written", (const char*)buffer, 12);
    show("ftruncate", sceKernelFtruncate(out, 5));
    show("fstat written", sceKernelFstat(out, record));
    show_status("a.txt", record);
    show("close written", sceKernelClose(out));
    /* Create with the exclusive flag 0x800 must fail, as the file exists. */
    show("create exclusive", sceKernelOpen("/temp0/work/a.txt", 0x1 | 0x200 | 0x800, 0666));
    show("truncate", sceKernelTruncate("/temp0/work/a.txt", 2));
    show("stat truncated", sceKernelStat("/temp0/work/a.txt", record));
    show_status("truncated", record);
    show("rename", sceKernelRename("/temp0/work/a.txt", "/temp0/work/b.txt"));
    show("stat renamed away", sceKernelStat("/temp0/work/a.txt", record));
    show("chmod", sceKernelChmod("/temp0/work/b.txt", 0600));
    show("utimes", sceKernelUtimes("/temp0/work/b.txt", 0));
    show("utimes missing", sceKernelUtimes("/temp0/work/a.txt", 0));
    list("/temp0/work");
    /* Fails while b.txt is inside; the unlink has to come before the rmdir that succeeds. */
    show("rmdir full", sceKernelRmdir("/temp0/work"));
    show("unlink", sceKernelUnlink("/temp0/work/b.txt"));
    show("unlink again", sceKernelUnlink("/temp0/work/b.txt"));
    show("rmdir", sceKernelRmdir("/temp0/work"));
    show("open directory for writing", sceKernelOpen("/temp0", 0x2, 0));
    exit(0);
}
