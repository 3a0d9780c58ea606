/* The kernel library's memory calls as a game meets them: direct memory allocated, mapped twice, protected,
 * queried and released in part; flexible memory; reservations and fixed placement; munmap; the POSIX mmap; a
 * batch that fails half-way. Each case prints "memory: <label> <value>" and counts as failed when the value is
 * not the console's; a failed case also prints " FAILED, want <value>". The guest ends through exit with the
 * number of failed cases.
 *
 * Console-specific: no native build. Packed as version 5, so that its prints go through the raw write binding.
 * Expects the default direct-memory budget (ZELTOR_DMEM_MB unset) and a fresh address space. */
#define ZELTOR_GUEST_RAW_WRITE
#include "guest.h"

/* One step of a sceKernelBatchMap call, 32 bytes with no padding. The batch case uses operation 0
   to map direct memory at offset, 3 to map flexible memory and 2 to change protection; the entries
   for 3 and 2 leave offset at 0. */
struct batch_entry {
    uint64_t start;
    uint64_t offset;
    uint64_t length;
    uint8_t protection;
    int8_t memory_type;
    uint8_t unused[2];
    uint32_t operation;
};

/* What sceKernelVirtualQuery fills in. The fields add up to 72 bytes: name ends at byte 68, and
   pad spells out the four bytes that 8-byte alignment would add anyway. The caller passes this
   size, and a different one is refused. */
struct query_info {
    uint64_t start;
    uint64_t end;
    uint64_t offset;
    int32_t protection;
    int32_t memory_type;
    uint32_t bits;
    char name[32];
    uint32_t pad;
};

ZELTOR_IMPORT_FUNC(uint64_t, sceKernelGetDirectMemorySize, (void));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelAllocateDirectMemory,
                   (int64_t start, int64_t end, uint64_t length, uint64_t alignment, int32_t type, int64_t* offset));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelMapDirectMemory,
                   (void** address, uint64_t length, int32_t prot, int32_t flags, int64_t offset, uint64_t alignment));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelReleaseDirectMemory, (int64_t offset, uint64_t length));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelGetDirectMemoryType,
                   (int64_t offset, int32_t* type, int64_t* start, int64_t* end));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelMunmap, (void* address, uint64_t length));
ZELTOR_IMPORT_FUNC(int32_t, munmap, (void* address, uint64_t length));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelMapFlexibleMemory, (void** address, uint64_t length, int32_t prot, int32_t flags));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelMapNamedFlexibleMemory,
                   (void** address, uint64_t length, int32_t prot, int32_t flags, const char* name));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelReleaseFlexibleMemory, (void* address, uint64_t length));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelReserveVirtualRange,
                   (void** address, uint64_t length, int32_t flags, uint64_t alignment));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelMprotect, (const void* address, uint64_t length, int32_t prot));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelQueryMemoryProtection, (void* address, void** start, void** end, uint32_t* prot));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelVirtualQuery, (const void* address, int32_t flags, void* info, uint64_t size));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelBatchMap, (struct batch_entry * entries, int32_t count, int32_t* done));
ZELTOR_IMPORT_FUNC(void*, mmap,
                   (void* address, uint64_t length, int32_t prot, int32_t flags, int32_t fd, int64_t offset));
ZELTOR_IMPORT_FUNC(int32_t, msync, (void* address, uint64_t length, int32_t flags));

ZELTOR_PROCPARAM(0x04508101);

int module_init(unsigned long argc, void* argv) {
    (void)argc;
    (void)argv;
    return 0;
}

/* 16 KiB, the unit of every mapping here; the ull suffix keeps products such as 2 * PAGE in 64
   bits. */
#define PAGE 0x4000ull
#define RW 0x33
#define RO 0x11
#define FIXED 0x10
#define NO_OVERWRITE 0x80

static int failed;

/* A failed case only raises the count, so the cases after it still run. Labels that begin with two
   spaces look closer at the call checked before them. */
static void check(const char* label, uint64_t got, uint64_t want) {
    failed += guest_check("memory", label, got, want);
}

/* Going through uint32_t prevents sign extension: a result of -1 becomes 0xFFFFFFFF, not sixteen F
   digits, and so compares equal to a 32-bit error code. */
static uint64_t code(int32_t result) { return (uint32_t)result; }
static uint64_t addr(const void* p) { return (uint64_t)p; }
/* The range runs from 8 GiB up to, but not including, 32 GiB. */
static int in_system_range(const void* p) { return addr(p) >= 0x200000000ull && addr(p) < 0x800000000ull; }

/* The first block's offset and its 64 KiB view. direct_memory sets both; protection and release
   work on them, so those must run later. */
static int64_t direct_offset;
static void* direct_view;

/* Lays out three blocks that the later lookups count on: 0 to 0x10000 with type 3, 0x10000 to
   0x18000 with type 1, and 0x100000 to 0x104000 with type 0. The gap from 0x18000 to 0x100000
   stays free. */
static void direct_memory(void) {
    const uint64_t size = sceKernelGetDirectMemorySize();
    check("direct memory size", size, 0x120000000ull);

    int64_t a = -1, b = -1, c = -1;
    /* The search window ends at twice the memory's size; a window that reaches past the end is
       still accepted. */
    check("allocate 64 KiB", code(sceKernelAllocateDirectMemory(0, (int64_t)size * 2, 0x10000, 0, 3, &a)), 0);
    check("  at offset 0", (uint64_t)a, 0);
    check("allocate 32 KiB", code(sceKernelAllocateDirectMemory(0, (int64_t)size, 0x8000, 0, 1, &b)), 0);
    check("  right after", (uint64_t)b, 0x10000);
    /* The first free byte is 0x18000, which the 1 MiB alignment rounds up to 0x100000. */
    check("allocate 1 MiB aligned", code(sceKernelAllocateDirectMemory(0, (int64_t)size, PAGE, 0x100000, 0, &c)), 0);
    check("  past both, rounded", (uint64_t)c, 0x100000);
    int64_t none = -1;
    /* The first two blocks, 0x10000 + 0x8000 bytes, fill this window exactly, so not even one page
       is left in it. */
    check("allocate in a full window", code(sceKernelAllocateDirectMemory(0, 0x18000, PAGE, 0, 0, &none)), EAGAIN);
    /* 0x1000 is not a multiple of the 16 KiB page. */
    check("allocate unaligned length", code(sceKernelAllocateDirectMemory(0, (int64_t)size, 0x1000, 0, 0, &none)),
          EINVAL);
    check("allocate type 11", code(sceKernelAllocateDirectMemory(0, (int64_t)size, PAGE, 0, 11, &none)), EINVAL);
    direct_offset = a;

    void* first = 0;
    check("map 64 KiB", code(sceKernelMapDirectMemory(&first, 0x10000, RW, 0, a, 0)), 0);
    check("  in the system-managed range", in_system_range(first), 1);
    void* second = 0;
    /* The offset is one page into the block, so byte PAGE + 5 of the first view and byte 5 of the
       second are the same memory. A write through one must show in the other. */
    check("map its second page again", code(sceKernelMapDirectMemory(&second, PAGE, RW, 0, a + PAGE, 0)), 0);
    ((volatile uint8_t*)first)[PAGE + 5] = 0x5A;
    check("  both views show one byte", ((volatile uint8_t*)second)[5], 0x5A);
    /* 0x200000 lies past the third block, which ends at 0x104000. */
    check("map unallocated memory", code(sceKernelMapDirectMemory(&second, PAGE, RW, 0, 0x200000, 0)), EINVAL);
    check("map with a bad protection", code(sceKernelMapDirectMemory(&second, PAGE, 0x40, 0, a, 0)), EINVAL);
    direct_view = first;

    int32_t type = -1;
    int64_t start = -1, end = -1;
    /* 0x14000 is in the middle of the second block. The answer gives the bounds of the whole
       block, not of the part from the queried offset on. */
    check("type of the second block", code(sceKernelGetDirectMemoryType(0x14000, &type, &start, &end)), 0);
    check("  type", (uint64_t)type, 1);
    check("  start", (uint64_t)start, 0x10000);
    check("  end", (uint64_t)end, 0x18000);
    /* 0x20000 falls in the gap that the aligned allocation left. The two bounds may be null when
       the caller does not want them. */
    check("type of free memory", code(sceKernelGetDirectMemoryType(0x20000, &type, 0, 0)), EACCES);

    struct query_info info;
    check("virtual query", code(sceKernelVirtualQuery(first, 0, &info, sizeof info)), 0);
    check("  start", info.start, addr(first));
    check("  end", info.end, addr(first) + 0x10000);
    /* This is the direct-memory offset behind the view, 0 because the first block starts there. */
    check("  offset", info.offset, 0);
    check("  protection", (uint64_t)info.protection, RW);
    check("  memory type", (uint64_t)info.memory_type, 3);
    /* Bit 2 marks direct memory and 16 committed memory; the flexible case expects 1 in place of
       2. */
    check("  direct and committed", info.bits, 2 | 16);
    check("  name", info.name[0] == 'd' && info.name[5] == 't' && info.name[6] == 0, 1);
    check("virtual query, wrong size", code(sceKernelVirtualQuery(first, 0, &info, 64)), EINVAL);
}

/* Splits the first view by protection: pages 0, 1 and 3 stay writable and page 2 becomes
   read-only. release depends on pages 0 and 3 still taking writes. */
static void protection(void) {
    uint8_t* view = direct_view;
    /* One byte at offset 100 is enough to change its whole page: the start is rounded down and the
       end up to page bounds, as the next query confirms. */
    check("protect the third page read-only", code(sceKernelMprotect(view + 2 * PAGE + 100, 1, RO)), 0);
    void *start = 0, *end = 0;
    uint32_t prot = 0;
    check("query the third page", code(sceKernelQueryMemoryProtection(view + 2 * PAGE, &start, &end, &prot)), 0);
    check("  start", addr(start), addr(view) + 2 * PAGE);
    check("  end", addr(end), addr(view) + 3 * PAGE);
    check("  protection", prot, RO);
    /* The query reports a run of equal protection, so from the first page it covers two pages and
       stops at the read-only one. */
    check("query the first page", code(sceKernelQueryMemoryProtection(view, &start, &end, &prot)), 0);
    check("  end", addr(end), addr(view) + 2 * PAGE);
    check("  protection", prot, RW);
    /* Nothing has written to this page, so it must still read as 0; volatile makes the load really
       happen. */
    check("  the read-only page still reads", ((volatile uint8_t*)view)[2 * PAGE], 0);
    check("protect with a bad protection", code(sceKernelMprotect(view, PAGE, 0x08)), EINVAL);
    check("query an unmapped address", code(sceKernelQueryMemoryProtection((void*)0x7F0000000ull, 0, 0, 0)), EACCES);
}

/* Punches a hole of two pages into the four-page first block and checks that both the allocation
   and its view split around it. */
static void release(void) {
    uint8_t* view = direct_view;
    view[0] = 0x11;
    view[3 * PAGE] = 0x33;
    /* The range takes in the read-only page and also the page that direct_memory mapped a second
       time; neither may stop the release. */
    check("release the middle of the first block", code(sceKernelReleaseDirectMemory(direct_offset + PAGE, 2 * PAGE)),
          0);
    int64_t start = -1, end = -1;
    check("  the part before", code(sceKernelGetDirectMemoryType(direct_offset, 0, &start, &end)), 0);
    check("  ends at the range", (uint64_t)end, (uint64_t)direct_offset + PAGE);
    check("  the part after", code(sceKernelGetDirectMemoryType(direct_offset + 3 * PAGE, 0, &start, &end)), 0);
    check("  starts after it", (uint64_t)start, (uint64_t)direct_offset + 3 * PAGE);
    check("  the range is free", code(sceKernelGetDirectMemoryType(direct_offset + PAGE, 0, 0, 0)), EACCES);
    struct query_info info;
    check("  its view is gone", code(sceKernelVirtualQuery(view + PAGE, 0, &info, sizeof info)), EACCES);
    /* 0x11 + 0x33 = 0x44, so one sum covers the marks on both remaining pages. */
    check("  the ends keep their bytes", view[0] + view[3 * PAGE], 0x44);
    check("release unallocated memory", code(sceKernelReleaseDirectMemory(0x400000, PAGE)), EINVAL);
    /* The offset is the unallocated one that was just refused; with a length of 0 the call
       succeeds because there is nothing to release. */
    check("release 0 bytes", code(sceKernelReleaseDirectMemory(0x400000, 0)), 0);
}

static void flexible(void) {
    void* address = 0;
    check("map flexible memory", code(sceKernelMapFlexibleMemory(&address, 2 * PAGE, RW, 0)), 0);
    check("  in the system-managed range", in_system_range(address), 1);
    ((volatile uint8_t*)address)[2 * PAGE - 1] = 7;
    struct query_info info;
    check("  virtual query", code(sceKernelVirtualQuery(address, 0, &info, sizeof info)), 0);
    check("  flexible and committed", info.bits, 1 | 16);
    /* This page holds the 7 written to its last byte. The named mapping below reads the same byte
       of its own page, so a reused page that was not cleared would show up. */
    check("release its second page", code(sceKernelReleaseFlexibleMemory((uint8_t*)address + PAGE, PAGE)), 0);
    void* named = 0;
    check("map named flexible memory", code(sceKernelMapNamedFlexibleMemory(&named, PAGE, RW, 0, "pool")), 0);
    check("  its page comes back zeroed", ((volatile uint8_t*)named)[PAGE - 1], 0);
    check("map flexible, length 0", code(sceKernelMapFlexibleMemory(&named, 0, RW, 0)), EINVAL);
    /* 0x20000000 is 512 MiB, more than the flexible budget can supply. */
    check("map more than the budget", code(sceKernelMapFlexibleMemory(&named, 0x20000000, RW, 0)), ENOMEM);
}

/* Works at 64 GiB, above the system-managed range, and follows one reservation as a mapping splits
   it and munmap removes it. */
static void reservations(void) {
    void* range = (void*)0x1000000000ull;
    check("reserve 64 KiB at 64 GiB", code(sceKernelReserveVirtualRange(&range, 0x10000, 0, 0)), 0);
    check("  at the hint", addr(range), 0x1000000000ull);
    /* The call takes the address by pointer, so a copy keeps range intact for the checks that
       follow. */
    void* again = range;
    check("reserve it again, fixed", code(sceKernelReserveVirtualRange(&again, PAGE, FIXED, 0)), ENOMEM);
    int64_t offset = -1;
    check("allocate for the reservation", code(sceKernelAllocateDirectMemory(0, 0x40000000, PAGE, 0, 0, &offset)), 0);
    void* inside = (uint8_t*)range + PAGE;
    const int32_t no_overwrite = FIXED | NO_OVERWRITE;
    /* No-overwrite protects mappings, not reservations: the first map may replace reserved pages,
       while the second meets the mapping just made and fails. */
    check("map into it, no overwrite", code(sceKernelMapDirectMemory(&inside, PAGE, RW, no_overwrite, offset, 0)), 0);
    check("  exactly there", addr(inside), addr(range) + PAGE);
    ((volatile uint8_t*)inside)[0] = 1;
    check("map over it, no overwrite", code(sceKernelMapDirectMemory(&inside, PAGE, RW, no_overwrite, offset, 0)),
          ENOMEM);
    struct query_info info;
    check("query the reservation", code(sceKernelVirtualQuery(range, 0, &info, sizeof info)), 0);
    check("  reserved, not committed", info.bits, 0);
    /* The mapping took the second page, so the reservation's first piece is now one page long. */
    check("  ends at the mapping", info.end, addr(range) + PAGE);
    /* Flag 1 asks for the next mapping when the address itself is in none. From 60 GiB that is the
       reservation at 64 GiB, provided nothing else is mapped between them. */
    check("query a gap, next mapping", code(sceKernelVirtualQuery((void*)0xF00000000ull, 1, &info, sizeof info)), 0);
    check("  finds the reservation", info.start, addr(range));
    check("munmap the whole range", code(munmap(range, 0x10000)), 0);
    /* With flag 1 this fails only if nothing is mapped at or above range. The batch case maps at
       192 GiB, so it has to run after this one. */
    check("  gone", code(sceKernelVirtualQuery(range, 1, &info, sizeof info)), EACCES);
    check("munmap a range holding nothing", code(sceKernelMunmap((void*)0x2000000000ull, 0x100000)), 0);
    /* The address is off by one byte, which is refused even though an empty range is fine. */
    check("munmap unaligned", code(sceKernelMunmap((uint8_t*)range + 1, PAGE)), EINVAL);
}

static void posix(void) {
    /* mmap reports failure as an address with all bits set, not as null. */
    void* const failed_map = (void*)~(uint64_t)0;
    check("mmap of a descriptor", addr(mmap(0, PAGE, 3, 0x1000, 3, 0)), addr(failed_map));
    /* A length of 100 must give a whole page: the write to its last byte would fault otherwise.
       munmap below takes the same unrounded length. */
    void* p = mmap(0, 100, 3, 0x1002, -1, 0);
    check("mmap anonymous", p != failed_map && p != 0, 1);
    ((volatile uint8_t*)p)[PAGE - 1] = 9;
    check("msync", code(msync(p, PAGE, 0)), 0);
    check("munmap it", code(munmap(p, 100)), 0);
}

static void batch(void) {
    int64_t offset = -1;
    check("allocate for the batch", code(sceKernelAllocateDirectMemory(0, 0x40000000, 3 * PAGE, 0, 0, &offset)), 0);
    const uint64_t base = 0x3000000000ull;
    /* The second offset is 0x1000 past the block's start, not a multiple of 0x4000, so that entry
       fails between two good ones. */
    struct batch_entry entries[3] = {
        {base, (uint64_t)offset, PAGE, RW, 0, {0, 0}, 0},
        {base + PAGE, (uint64_t)offset + 0x1000, PAGE, RW, 0, {0, 0}, 0},
        {base + 2 * PAGE, (uint64_t)offset + 2 * PAGE, PAGE, RW, 0, {0, 0}, 0},
    };
    int32_t done = -1;
    check("batch whose second entry is bad", code(sceKernelBatchMap(entries, 3, &done)), EINVAL);
    /* done counts the entries finished before the failure. The first mapping is not undone, and
       the third entry is not tried. */
    check("  one done", (uint64_t)done, 1);
    struct query_info info;
    check("  the first mapping stays", code(sceKernelVirtualQuery((void*)base, 0, &info, sizeof info)), 0);
    check("  the third was not made", code(sceKernelVirtualQuery((void*)(base + 2 * PAGE), 0, &info, sizeof info)),
          EACCES);
    /* Fills the hole at the second page with flexible memory, then protects it together with the
       direct page before it, so one protect step spans two kinds of memory. */
    struct batch_entry more[2] = {
        {base + PAGE, 0, PAGE, RW, 0, {0, 0}, 3},
        {base, 0, 2 * PAGE, RO, 0, {0, 0}, 2},
    };
    check("batch: map flexible, protect both", code(sceKernelBatchMap(more, 2, &done)), 0);
    check("  both done", (uint64_t)done, 2);
    uint32_t prot = 0;
    void *start = 0, *end = 0;
    /* Neighbouring mappings of different kinds come back as one run because their protection is
       equal. */
    check("  one read-only run", code(sceKernelQueryMemoryProtection((void*)base, &start, &end, &prot)), 0);
    check("  to the end of the flexible page", addr(end), base + 2 * PAGE);
    check("  read-only", prot, RO);
}

void _start(void* args, void (*exit_cb)(void)) {
    (void)args;
    (void)exit_cb;
    /* Must come first: it expects the first allocation to land at offset 0. */
    direct_memory();
    protection();
    release();
    flexible();
    reservations();
    posix();
    batch();
    guest_puts(failed == 0 ? "memory: all cases passed\n" : "memory: some cases failed\n");
    exit(failed);
}
