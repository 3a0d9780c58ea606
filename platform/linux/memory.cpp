#include "platform/memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace platform {
namespace {

constexpr int reservation_flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;

int host_protection(unsigned prot) {
    int host = PROT_NONE;
    if (prot & prot_read) host |= PROT_READ;
    if (prot & prot_write) host |= PROT_WRITE;
    if (prot & prot_execute) host |= PROT_EXEC;
    return host;
}

}  // namespace

size_t page_size() {
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

void* reserve_fixed(uintptr_t address, size_t size) {
    void* wanted = reinterpret_cast<void*>(address);
    void* result = mmap(wanted, size, PROT_NONE, reservation_flags | MAP_FIXED_NOREPLACE, -1, 0);
    if (result == MAP_FAILED) return nullptr;
    if (result != wanted) {
        // Kernels before 4.17 take the unknown flag as a mere hint and map elsewhere when the range is taken.
        munmap(result, size);
        errno = EEXIST;
        return nullptr;
    }
    return result;
}

void* reserve_anywhere(size_t size) {
    void* result = mmap(nullptr, size, PROT_NONE, reservation_flags, -1, 0);
    return result == MAP_FAILED ? nullptr : result;
}

bool commit(void* address, size_t size, unsigned prot) {
    // Committed memory is charged to the host's commit limit (no MAP_NORESERVE), so running out shows here rather
    // than as a kill at first touch.
    void* result = mmap(address, size, host_protection(prot), MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    return result != MAP_FAILED;
}

bool decommit(void* address, size_t size) {
    void* result = mmap(address, size, PROT_NONE, reservation_flags | MAP_FIXED, -1, 0);
    return result != MAP_FAILED;
}

bool protect(void* address, size_t size, unsigned prot) {
    return mprotect(address, size, host_protection(prot)) == 0;
}

bool release(void* address, size_t size) {
    return munmap(address, size) == 0;
}

int backing_create(size_t size, const char* name) {
    const int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) return -1;
    // Sparse: nothing is charged until a page is written.
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

void* backing_map(void* address, size_t size, unsigned prot, int backing, uint64_t offset) {
    const int flags = MAP_SHARED | (address ? MAP_FIXED : 0);
    void* result = mmap(address, size, host_protection(prot), flags, backing, static_cast<off_t>(offset));
    return result == MAP_FAILED ? nullptr : result;
}

bool backing_zero(int backing, uint64_t offset, size_t size) {
    return fallocate(backing, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                     static_cast<off_t>(size)) == 0;
}

void zero_memory(void* address, size_t size) {
    auto* begin = static_cast<unsigned char*>(address);
    unsigned char* end = begin + size;
    const uintptr_t page = page_size();
    auto* first = reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(begin) + page - 1) & ~(page - 1));
    auto* last = reinterpret_cast<unsigned char*>(reinterpret_cast<uintptr_t>(end) & ~(page - 1));
    if (first >= last) {
        std::memset(begin, 0, size);
        return;
    }
    std::memset(begin, 0, size_t(first - begin));
    std::memset(last, 0, size_t(end - last));
    // Punches a hole into the memory file behind a shared mapping; refused for private and device mappings.
    if (madvise(first, size_t(last - first), MADV_REMOVE) != 0) std::memset(first, 0, size_t(last - first));
}

void flush_instruction_cache(void* address, size_t size) {
    char* begin = static_cast<char*>(address);
    __builtin___clear_cache(begin, begin + size);
    asm volatile("" ::: "memory");
}

bool read_own_memory(const void* address, void* buffer, size_t size) {
    const auto start = reinterpret_cast<uintptr_t>(address);
    if (start < 0x10000 || start + size < start) return false;
    if (size == 0) return true;
    // The kernel copies through the process's page tables and answers EFAULT for a hole instead of raising a signal.
    // One call may copy less than asked; the rest is asked for again until nothing more comes.
    auto* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < size) {
        iovec local{out + done, size - done};
        iovec remote{reinterpret_cast<void*>(start + done), size - done};
        const ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace platform
