/* The save-data guest: it mounts one save and keeps rewriting it, one generation after another, until it is
 * killed or has written many. A generation g is, in this order: the save's own file data.bin (4096 bytes of the word
 * g, written to data.tmp and renamed over it), the user parameter g in param.bin, an icon of 3000 bytes of the word
 * g, and the save-data memory (4096 bytes of the word g). At start it lists the title's saves and the generation it
 * found, so that a harness killing it at random moments sees what each run left. */
#include "guest.h"

ZELTOR_IMPORT_FUNC(int32_t, sceKernelOpen, (const char* path, int flags, int mode));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelClose, (int fd));
ZELTOR_IMPORT_FUNC(int64_t, sceKernelRead, (int fd, void* buffer, uint64_t size));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelRename, (const char* from, const char* to));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelFsync, (int fd));
ZELTOR_IMPORT_FUNC(int32_t, sceSaveDataInitialize3, (const void* parameters));
ZELTOR_IMPORT_FUNC(int32_t, sceSaveDataMount, (const void* request, void* result));
ZELTOR_IMPORT_FUNC(int32_t, sceSaveDataSetParam, (const char* mount_point, uint32_t type, const void* buffer,
                                                 uint64_t size));
ZELTOR_IMPORT_FUNC(int32_t, sceSaveDataSaveIcon, (const char* mount_point, const void* icon));
ZELTOR_IMPORT_FUNC(int32_t, sceSaveDataSetupSaveDataMemory, (int32_t user, uint64_t size, const void* param));
ZELTOR_IMPORT_FUNC(int32_t, sceSaveDataSetSaveDataMemory, (int32_t user, const void* buffer, uint64_t size,
                                                          int64_t offset));
ZELTOR_IMPORT_FUNC(int32_t, sceSaveDataDirNameSearch, (const void* condition, void* result));

ZELTOR_PROCPARAM(0x05050031);

int module_init(unsigned long argc, void* argv) {
    (void)argc;
    (void)argv;
    return 0;
}

struct mount_request {
    int32_t user, pad;
    const char* title;
    const char* name;
    const void* fingerprint;
    uint64_t blocks;
    uint32_t mode, pad1;
    uint64_t reserved[4];
};
struct mount_result {
    char mount_point[16];
    uint64_t blocks;
    uint32_t reserved, status;
    uint64_t rest[4];
};
struct search_condition {
    int32_t user, pad;
    const char* title;
    const char* pattern;
    uint32_t key, order;
    uint64_t reserved[4];
};
struct search_result {
    uint32_t hits, pad;
    char (*names)[32];
    uint32_t capacity, set;
    void* params;
    void* infos;
    uint64_t reserved[4];
};
struct icon_request {
    const void* data;
    uint64_t reserved;
    uint64_t size;
};

static uint32_t block[1024];
static uint32_t icon[750];
static char names[8][32];

static void fill(uint32_t* words, int count, uint32_t value) {
    for (int i = 0; i < count; i++) words[i] = value;
}

static void fail(const char* what, int64_t code) {
    struct guest_line line = {0};
    guest_line_add(&line, "save: ");
    guest_line_add(&line, what);
    guest_line_add(&line, " failed ");
    guest_line_add_hex(&line, (uint64_t)code);
    guest_line_write(&line);
    exit(1);
}

void _start(void* args, void (*exit_cb)(void)) {
    (void)args;
    (void)exit_cb;
    int32_t r = sceSaveDataInitialize3(0);
    if (r != 0) fail("initialise", r);
    struct mount_request request = {.user = 1, .name = "SAVE0001", .mode = 0x20};
    struct mount_result mounted;
    if ((r = sceSaveDataMount(&request, &mounted)) != 0) fail("mount", r);

    struct search_condition condition = {.user = 1};
    struct search_result found = {.names = names, .capacity = 8};
    if ((r = sceSaveDataDirNameSearch(&condition, &found)) != 0) fail("search", r);
    for (uint32_t i = 0; i < found.set; i++) guest_put_line("save: listed ", names[i], "");

    uint32_t generation = 0;
    const int in = sceKernelOpen("/savedata0/data.bin", 0, 0);
    if (in >= 0) {
        if (sceKernelRead(in, block, sizeof block) == sizeof block) generation = block[0];
        sceKernelClose(in);
    }
    struct guest_line line = {0};
    guest_line_add(&line, "save: start generation ");
    guest_line_add_u64(&line, generation);
    guest_line_write(&line);

    if ((r = sceSaveDataSetupSaveDataMemory(1, sizeof block, 0)) != 0) fail("memory set-up", r);
    for (uint32_t g = generation + 1; g < generation + 100000; g++) {
        fill(block, 1024, g);
        const int out = sceKernelOpen("/savedata0/data.tmp", 0x1 | 0x200 | 0x400, 0);
        if (out < 0) fail("open", out);
        const int64_t written = sceKernelWrite(out, block, sizeof block);
        if (written != sizeof block) fail("write", written);
        if ((r = sceKernelFsync(out)) != 0) fail("fsync", r);
        sceKernelClose(out);
        if ((r = sceKernelRename("/savedata0/data.tmp", "/savedata0/data.bin")) != 0) fail("rename", r);
        if ((r = sceSaveDataSetParam(mounted.mount_point, 4, &g, sizeof g)) != 0) fail("parameter", r);
        fill(icon, 750, g);
        const struct icon_request request_icon = {icon, 0, sizeof icon};
        if ((r = sceSaveDataSaveIcon(mounted.mount_point, &request_icon)) != 0) fail("icon", r);
        if ((r = sceSaveDataSetSaveDataMemory(1, block, sizeof block, 0)) != 0) fail("memory", r);
    }
    exit(0);
}
